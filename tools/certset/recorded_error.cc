#include "recorded_error.h"

#include "cert_util.h"
// The host utility keeps the recorded text behind its control header only;
// this is the one place that reads it.
#include "vevaroderov_control.h"

namespace certset {

RecordedError recorded_error() {
  const int code = cert_util_error_code();
  return {code, code != 0 ? cert_util_control_error_msg() : ""};
}

}  // namespace certset
