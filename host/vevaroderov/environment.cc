/*
 * Reads settings from the process environment, falling back to a built-in value when one is
 * missing or unusable.
 */
#include "environment.h"

#include <cstdlib>

namespace vevaroderov {

const char *base_dir() {
  const char *base = std::getenv("VEVARODEROV_BASE");
  return base && *base ? base : "/var/lib/vevaroderov";
}

guint64 env_number(const char *variable, guint64 fallback, guint64 max) {
  const char *text = std::getenv(variable);
  guint64 value = 0;
  // An empty text, a sign or trailing characters fail the parse too.
  if (!text || !g_ascii_string_to_unsigned(text, 10, 0, max, &value, nullptr)) return fallback;
  return value;
}

}  // namespace vevaroderov
