#include <glib.h>

#include "registry/registry_loader.h"
#include "registry/registry_state.h"

namespace rozeduzari {

namespace {

// Each id table owns a key and a separate copy of it as the value.
GHashTable *new_id_table() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

}  // namespace

void clear_id_tables() {
  g_clear_pointer(&cert_table, g_hash_table_destroy);
  g_clear_pointer(&ca_table, g_hash_table_destroy);
  g_clear_pointer(&trusted_table, g_hash_table_destroy);
}

void create_id_tables() {
  cert_table = new_id_table();
  ca_table = new_id_table();
  trusted_table = new_id_table();
}

}  // namespace rozeduzari
