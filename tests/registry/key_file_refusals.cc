#include "key_file_refusals.h"

#include <dlfcn.h>
#include <glib.h>

#include <map>
#include <utility>

namespace registry_test {
namespace {

std::map<std::string, std::pair<int, std::string>> &refusals() {
  static auto *table = new std::map<std::string, std::pair<int, std::string>>();
  return *table;
}

}  // namespace

void refuse_key_file_load(const std::string &path, int code, const std::string &message) {
  refusals()[path] = {code, message};
}

void clear_key_file_refusals() { refusals().clear(); }

}  // namespace registry_test

extern "C" gboolean g_key_file_load_from_file(GKeyFile *file, const gchar *path,
                                              GKeyFileFlags flags, GError **error) {
  auto &refusals = registry_test::refusals();
  auto refusal = refusals.find(path != nullptr ? path : "");
  if (refusal != refusals.end()) {
    g_set_error_literal(error, G_KEY_FILE_ERROR, refusal->second.first,
                        refusal->second.second.c_str());
    return FALSE;
  }
  using Load = gboolean (*)(GKeyFile *, const gchar *, GKeyFileFlags, GError **);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "g_key_file_load_from_file"));
  return real(file, path, flags, error);
}
