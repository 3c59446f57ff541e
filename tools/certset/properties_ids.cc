/*
 * Loads the properties file afresh on each call, so the result follows the file on disk and not
 * what the registry holds in memory.
 */
#include "properties_ids.h"

#include <glib.h>

#include <algorithm>

#include "cert_util.h"
#include "keyfile_codec.h"
#include "support/glib_ptr.h"

namespace certset {

std::optional<std::vector<std::string>> properties_file_ids(std::string &error) {
  rozeduzari::UniqueKeyFile file(g_key_file_new());
  rozeduzari::ErrorSlot failure;
  const char *path = cert_util_get_properties_conf_full();
  if (!g_key_file_load_from_file(file.get(), path, G_KEY_FILE_NONE, failure.out())) {
    error = std::string("cannot read '") + path + "': " + failure.message();
    return std::nullopt;
  }
  rozeduzari::UniqueStrv groups(g_key_file_get_groups(file.get(), nullptr));
  std::vector<std::string> ids;
  for (char **group = groups.get(); *group != nullptr; ++group) {
    rozeduzari::UniqueString id(keyfile_decode(*group));
    if (id) ids.emplace_back(id.get());
  }
  // GLib merges groups of the same name, so a repeat can only come from two names that decode
  // alike; unique drops adjacent equals only, hence the sort first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace certset
