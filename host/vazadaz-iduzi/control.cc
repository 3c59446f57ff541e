// Failure plan and call counts for tests: built with the test controls only.
#include "fault_plan.h"
#include "host_export.h"
#include "vazadaz_iduzi_control.h"

HOST_EXPORT void keyfile_codec_control_reset(void) { host::fault_plan().reset(); }

HOST_EXPORT void keyfile_codec_control_fail(const char *function, int nth) {
  host::fault_plan().arm(function, nth);
}

HOST_EXPORT int keyfile_codec_control_calls(const char *function) {
  return host::fault_plan().calls(function);
}
