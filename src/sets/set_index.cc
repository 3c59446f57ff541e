#include <cstdlib>
#include <cstring>
#include <vector>

#include "rozeduzari.h"
#include "sets/set_creation.h"
#include "support/glib_ptr.h"

namespace rozeduzari {

long read_set_index(const char *path, std::size_t base_length) {
  // A counted path holds the base, so it is at least that long; when it ends
  // right there, there is no character past the base to read from.
  if (std::strlen(path) < base_length + 1) return 0;
  return std::strtol(path + base_length + 1, nullptr, 10);
}

unsigned int choose_set_index(const char *base) {
  UniqueStrv names(cert_set_names());
  const unsigned long n = g_strv_length(names.get());
  // n sets mark at most n of these n + 1 flags, so one is always free.
  std::vector<bool> used(n + 1);
  const std::size_t base_length = std::strlen(base);
  for (char **name = names.get(); *name != nullptr; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    if (set == nullptr || set->path == nullptr || std::strstr(set->path, base) == nullptr) continue;
    const long index = read_set_index(set->path, base_length);
    if (index >= 0 && static_cast<unsigned long>(index) <= n) used[index] = true;
  }
  unsigned int index = 0;
  while (used[index]) ++index;
  return index;
}

}  // namespace rozeduzari
