// Failure plan and call counts for tests: built with the test controls only.
#include "error_record.h"
#include "fault_plan.h"
#include "host_export.h"
#include "vevaroderov_control.h"

HOST_EXPORT void cert_util_control_reset(void) {
  // The failure plan and the error record are separate state, so a fresh start clears both;
  // cert_util_control_clear_error leaves the plan alone.
  host::fault_plan().reset();
  vevaroderov::clear_error_record();
}

HOST_EXPORT void cert_util_control_fail(const char *function, int nth) {
  if (function) host::fault_plan().arm(function, nth);
}

HOST_EXPORT int cert_util_control_calls(const char *function) {
  return function ? host::fault_plan().calls(function) : 0;
}

HOST_EXPORT void cert_util_control_clear_error(void) { vevaroderov::clear_error_record(); }
