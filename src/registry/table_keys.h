#ifndef ROZEDUZARI_REGISTRY_TABLE_KEYS_H
#define ROZEDUZARI_REGISTRY_TABLE_KEYS_H

#include <glib.h>

namespace rozeduzari {

// New string vector with a copy of every key of table, in the table's order;
// empty (never NULL) for a NULL or empty table.
char **table_keys(GHashTable *table);

}  // namespace rozeduzari

#endif
