/*
 * Copies a table's keys into a vector that outlives the table; g_strfreev releases it.
 */
#include "registry/table_keys.h"

namespace rozeduzari {

char **table_keys(GHashTable *table) {
  const guint count = table != nullptr ? g_hash_table_size(table) : 0;
  // One slot more for the ending NULL: 3 keys reserve 4 slots.
  GPtrArray *keys = g_ptr_array_sized_new(count + 1);
  if (table != nullptr) {
    GHashTableIter iter;
    gpointer key;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, nullptr))
      g_ptr_array_add(keys, g_strdup(static_cast<const char *>(key)));
  }
  g_ptr_array_add(keys, nullptr);
  return reinterpret_cast<char **>(g_ptr_array_free(keys, FALSE));
}

}  // namespace rozeduzari
