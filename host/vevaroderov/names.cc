// Kind names and the file-name rule for new path components.
#include <cstring>

#include "cert_util.h"
#include "fault_plan.h"
#include "host_export.h"

HOST_EXPORT const char *cert_util_type_cert(void) { return "cert"; }
HOST_EXPORT const char *cert_util_type_ca(void) { return "ca"; }
HOST_EXPORT const char *cert_util_type_trusted(void) { return "trusted"; }

HOST_EXPORT int cert_util_is_posix_portable_filename(const char *name) {
  if (HOST_FAILS("cert_util_is_posix_portable_filename")) return 0;
  // "." and ".." would pass the character test below, so they are refused here.
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  for (const char *c = name; *c; ++c) {
    // The test is ASCII whatever the locale: "a-b.1" passes, while "a/b" or a UTF-8 accented
    // letter does not.
    if (!g_ascii_isalnum(*c) && *c != '.' && *c != '_' && *c != '-') return 0;
  }
  return 1;
}
