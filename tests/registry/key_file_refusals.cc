#include "key_file_refusals.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstring>
#include <map>
#include <utility>

namespace registry_test {
namespace {

std::map<std::string, std::pair<int, std::string>> &refusals() {
  static auto *table = new std::map<std::string, std::pair<int, std::string>>();
  return *table;
}

// Whether the file at path holds exactly these bytes now.
bool holds(const std::string &path, const gchar *data, gsize length) {
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return false;
  const bool same = size == length && std::memcmp(contents, data, length) == 0;
  g_free(contents);
  return same;
}

}  // namespace

void refuse_key_file_load(const std::string &path, int code, const std::string &message) {
  refusals()[path] = {code, message};
}

void clear_key_file_refusals() { refusals().clear(); }

}  // namespace registry_test

// The library reads each file itself and parses it from memory: a load is
// that of a refused file when the bytes are those the file holds.
extern "C" gboolean g_key_file_load_from_data(GKeyFile *file, const gchar *data, gsize length,
                                              GKeyFileFlags flags, GError **error) {
  for (const auto &[path, refusal] : registry_test::refusals()) {
    if (registry_test::holds(path, data, length)) {
      g_set_error_literal(error, G_KEY_FILE_ERROR, refusal.first, refusal.second.c_str());
      return FALSE;
    }
  }
  using Load = gboolean (*)(GKeyFile *, const gchar *, gsize, GKeyFileFlags, GError **);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "g_key_file_load_from_data"));
  return real(file, data, length, flags, error);
}
