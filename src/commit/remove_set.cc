#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/report.h"

using namespace rozeduzari;

// The record leaves the table without its destructor and goes to the caller,
// emptied of its members.
CertSet *cert_set_remove_set(const char *name) noexcept {
  CertSet *set = cert_set_lookup(name);
  if (set == nullptr) {
    report(13, "Failed to lookup certificate set: '%s'", name ? name : "(null)");
    return nullptr;
  }
  g_hash_table_steal(set_table, set->name);
  g_clear_pointer(&set->cert, g_strfreev);
  g_clear_pointer(&set->ca, g_strfreev);
  g_clear_pointer(&set->trusted, g_strfreev);
  return set;
}
