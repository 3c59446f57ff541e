/*
 * Refuses null, square brackets and ASCII control characters in a set name; UTF-8 letters pass.
 */
#include <glib.h>

#include "sets/cert_set_record.h"

namespace rozeduzari {

bool is_storable_set_name(const char *name) {
  if (name == nullptr) return false;
  for (const char *c = name; *c != '\0'; ++c) {
    if (*c == '[' || *c == ']' || g_ascii_iscntrl(*c)) return false;
  }
  return true;
}

}  // namespace rozeduzari
