#include <glib.h>

#include "platform/cert_util.h"
#include "registry/registry_loader.h"
#include "registry/registry_state.h"
#include "sets/cert_set_record.h"

namespace rozeduzari {

int load_registry(int server_mode, int use_mainloop, int owner_uid) {
  registry_complete = false;
  if (cert_util_lock(&lock_handle, cert_util_get_cert_set_conf_full()) != 0) return 1;
  if (read_properties_file() != 0) return 1;

  rozeduzari::owner_uid = owner_uid;
  rozeduzari::server_mode = server_mode;
  rozeduzari::use_mainloop = use_mainloop;

  // The records of an earlier load go with their table. The key is the
  // record's own name, which free_cert_set releases.
  g_clear_pointer(&set_table, g_hash_table_destroy);
  set_table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, free_cert_set);
  if (read_set_file() != 0) return 1;

  registry_complete = true;
  return 0;
}

}  // namespace rozeduzari
