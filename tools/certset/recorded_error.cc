/*
 * Snapshots the library's error record; code 0 always gives an empty message.
 */
#include "recorded_error.h"

#include "cert_util_error.h"

namespace certset {

RecordedError recorded_error() {
  const int code = cert_util_error_code();
  return {code, code != 0 ? cert_util_error_msg() : ""};
}

}  // namespace certset
