/*
 * Looks up, counts and lists the sets of set_table, which reads as empty while it is NULL.
 */
#include <glib.h>

#include "registry/registry_state.h"
#include "registry/table_keys.h"
#include "rozeduzari.h"

CertSet *cert_set_lookup(const char *name) noexcept {
  if (rozeduzari::set_table == nullptr || name == nullptr) return nullptr;
  // The record still belongs to set_table: a reload or cert_set_destroy frees it.
  return static_cast<CertSet *>(g_hash_table_lookup(rozeduzari::set_table, name));
}

unsigned int cert_set_size() noexcept {
  return rozeduzari::set_table != nullptr ? g_hash_table_size(rozeduzari::set_table) : 0;
}

char **cert_set_names() noexcept { return rozeduzari::table_keys(rozeduzari::set_table); }
