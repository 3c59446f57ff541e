/*
 * Sends one text, cut to 255 bytes, to the log and, unless an earlier error stands, to the
 * recorded error.
 */
#include "support/report.h"

#include <cstdarg>

#include "platform/cert_util.h"

namespace rozeduzari {

void report(int code, const char *format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  g_vsnprintf(message, sizeof message, format, args);
  va_end(args);
  g_log(nullptr, G_LOG_LEVEL_WARNING, "%s%s", "", message);
  if (cert_util_error_code() == 0) cert_util_error_code_msg(code, message);
}

}  // namespace rozeduzari
