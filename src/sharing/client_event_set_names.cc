#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "sharing/client_event_sets.h"

namespace rozeduzari {

void client_event_set_names(GPtrArray **list) {
  // The caller owns the array from the first moment, whatever follows.
  *list = g_ptr_array_new();
  if (set_table == nullptr) return;
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, set_table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    const auto *set = static_cast<const CertSet *>(value);
    if (is_client_event_path(set->path)) g_ptr_array_add(*list, g_strdup(set->name));
  }
}

}  // namespace rozeduzari
