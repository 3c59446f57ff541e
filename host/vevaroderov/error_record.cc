#include "error_record.h"

#include <glib.h>

#include "cert_util.h"
#include "cert_util_error.h"
#include "host_export.h"

namespace {

int recorded_code = 0;
char recorded_message[256] = "";

}  // namespace

namespace vevaroderov {

void clear_error_record() {
  recorded_code = 0;
  recorded_message[0] = '\0';
}

}  // namespace vevaroderov

HOST_EXPORT int cert_util_error_code(void) { return recorded_code; }

// Records unconditionally: keeping the first error is the caller's rule.
HOST_EXPORT void cert_util_error_code_msg(int code, const char *msg) {
  recorded_code = code;
  // Always terminated: a 300-byte text keeps its first 255 bytes.
  g_strlcpy(recorded_message, msg ? msg : "", sizeof recorded_message);
}

// This is the live buffer, so a clear empties text the caller still holds.
HOST_EXPORT const char *cert_util_error_msg(void) { return recorded_message; }
