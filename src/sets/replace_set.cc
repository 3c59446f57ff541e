#include <glib.h>

#include "registry/registry_state.h"
#include "rozeduzari.h"

// The table's key is the record's own name, so an entry is always replaced
// whole (key and value) and never re-entered with the record it holds: the
// value destructor would free the record that stays.
void cert_set_replace_set(CertSet *old_set, CertSet *new_set) noexcept {
  using rozeduzari::set_table;
  if (old_set == nullptr || old_set->name == nullptr || set_table == nullptr) return;
  if (new_set != nullptr && g_hash_table_lookup(set_table, old_set->name) == new_set) return;
  g_hash_table_remove(set_table, old_set->name);
  if (new_set == nullptr || new_set->name == nullptr) return;
  if (g_hash_table_lookup(set_table, new_set->name) == new_set) return;
  g_hash_table_replace(set_table, new_set->name, new_set);
}
