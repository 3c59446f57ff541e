#include <glib.h>

#include "platform/cert_util.h"
#include "platform/keyfile_codec.h"
#include "registry/group_names.h"
#include "registry/registry_loader.h"
#include "registry/registry_state.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {

namespace {

// The id table of a kind name, compared byte for byte; nullptr for none.
GHashTable *id_table_of_kind(const char *type) {
  if (g_strcmp0(type, cert_util_type_cert()) == 0) return cert_table;
  if (g_strcmp0(type, cert_util_type_ca()) == 0) return ca_table;
  if (g_strcmp0(type, cert_util_type_trusted()) == 0) return trusted_table;
  return nullptr;
}

// Enters the id that group i names into the table of its kind: the group's
// name, taken from the list and decoded over itself, becomes the table's
// key. false when the group cannot be used.
bool add_certificate(GKeyFile *file, GroupNames &groups, gsize i, const char *path) {
  ErrorSlot error;
  UniqueString type(g_key_file_get_string(file, groups[i], "type", error.out()));
  if (error) {
    log_line("%sFailed to read '%s' entry from group '%s' in '%s', %d %s", "type", groups[i], path,
             error.code(), error.message());
    return false;
  }
  UniqueString id(groups.take(i));
  if (keyfile_decode_in_place(id.get()) != 0) return false;
  GHashTable *table = id_table_of_kind(type.get());
  if (table == nullptr) {
    log_line("%sInvalid type: %s", type.get());
    return false;
  }
  // An id listed twice stays once.
  g_hash_table_add(table, id.release());
  return true;
}

}  // namespace

int read_properties_file() {
  const char *path = cert_util_get_properties_conf_full();
  ErrorSlot error;
  UniqueKeyFile file = open_conf_file(path, ConfFile::properties, error);
  if (!file) {
    log_line("%sFailed to open file '%s', %d %s", path, error.code(), error.message());
    report(1, "Error while reading conf file");
    return 1;
  }
  clear_id_tables();
  create_id_tables();
  GroupNames groups(file.get());
  for (gsize i = 0; i < groups.size(); ++i) {
    if (!add_certificate(file.get(), groups, i, path)) {
      report(1, "Error while reading conf file");
      return 1;
    }
  }
  return 0;
}

}  // namespace rozeduzari
