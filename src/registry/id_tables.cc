#include <glib.h>

#include "registry/registry_loader.h"
#include "registry/registry_state.h"

namespace rozeduzari {

namespace {

// Each id table is a set of the ids it owns (g_hash_table_add): the
// queries ask only whether an id is there, and list the keys.
GHashTable *new_id_table() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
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
