/*
 * Answers whether an id is known, by exact text, from the tables that load_registry fills.
 */
#include <glib.h>

#include "registry/registry_state.h"
#include "registry/table_keys.h"
#include "rozeduzari.h"

namespace {

int knows(GHashTable *table, const char *id) {
  // Before a load and after cert_set_destroy the table is NULL, and the answer is 0.
  return table != nullptr && id != nullptr && g_hash_table_contains(table, id) ? 1 : 0;
}

}  // namespace

int cert_set_is_cert(const char *id) noexcept { return knows(rozeduzari::cert_table, id); }

int cert_set_is_ca(const char *id) noexcept { return knows(rozeduzari::ca_table, id); }

int cert_set_is_trusted(const char *id) noexcept { return knows(rozeduzari::trusted_table, id); }

char **cert_set_get_all_cert_ids() noexcept {
  return rozeduzari::table_keys(rozeduzari::cert_table);
}
