// The library's two ways of telling about a failure.
#ifndef ROZEDUZARI_SUPPORT_REPORT_H
#define ROZEDUZARI_SUPPORT_REPORT_H

#include <glib.h>

namespace rozeduzari {

// Formats the message into 256 bytes, logs it as a warning with no log
// domain, and records code and message unless an error is recorded already.
void report(int code, const char *format, ...) G_GNUC_PRINTF(2, 3);

}  // namespace rozeduzari

// Logs a warning with no log domain and records nothing. The format's first
// conversion is the empty prefix: log_line("%sInvalid type: %s", type); a
// format with no other conversion takes no further argument.
#define log_line(format, ...) g_log(nullptr, G_LOG_LEVEL_WARNING, format, "", ##__VA_ARGS__)

#endif
