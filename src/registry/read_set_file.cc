#include <glib.h>

#include "platform/cert_util.h"
#include "registry/group_names.h"
#include "registry/registry_loader.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {

namespace {

bool key_not_found(const ErrorSlot &error) {
  return error.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

// Registers the set of group i. A group without a name or a path makes no set
// and is passed over whole. false when the load must end.
bool add_set(GKeyFile *file, GroupNames &groups, gsize i, const char *path) {
  ErrorSlot error;
  UniqueString set_path(g_key_file_get_string(file, groups[i], "path", error.out()));
  if (error && !key_not_found(error)) {
    report(1, "Failed to read '%s' entry in '%s', %d %s", "path", path, error.code(),
           error.message());
    return false;
  }
  if (*groups[i] == '\0' || !set_path || *set_path == '\0') return true;

  // Registered before its lists are read, so that a failure leaves the set
  // with what was read.
  CertSet *set = g_new0(CertSet, 1);
  set->name = groups.take(i);
  set->path = set_path.release();
  g_hash_table_replace(set_table, set->name, set);

  if (read_decoded_list(&set->cert, file, set->name, "cert") != 0 ||
      read_decoded_list(&set->ca, file, set->name, "ca") != 0 ||
      read_decoded_list(&set->trusted, file, set->name, "trusted") != 0) {
    report(1, "Error decoding conf file");
    return false;
  }

  const int uid = g_key_file_get_integer(file, set->name, "uid", error.out());
  if (!error)
    set->uid = uid;
  else if (!key_not_found(error))
    report(1, "Failed to read '%s' entry in '%s', %d %s", "uid", path, error.code(),
           error.message());
  return true;
}

}  // namespace

int read_set_file() {
  const char *path = cert_util_get_cert_set_conf_full();
  ErrorSlot error;
  UniqueKeyFile file = open_conf_file(path, ConfFile::sets, error);
  if (!file) {
    report(1, "Failed to open file '%s', %d %s", path, error.code(), error.message());
    return 1;
  }
  GroupNames groups(file.get());
  for (gsize i = 0; i < groups.size(); ++i) {
    if (!add_set(file.get(), groups, i, path)) return 1;
  }
  return 0;
}

}  // namespace rozeduzari
