#include <glib.h>

#include "commit/commit_steps.h"
#include "platform/cert_util.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"

void cert_set_destroy() noexcept {
  using namespace rozeduzari;
  registry_complete = false;
  clear_id_tables();
  g_clear_pointer(&set_table, g_hash_table_destroy);
  release_encoded_lists();
  // Marked released, so that a second destroy passes no handle on.
  if (lock_handle >= 0) {
    cert_util_unlock(lock_handle);
    lock_handle = -1;
  }
}
