/*
 * Frees a record and all it owns, including the name that serves as its key in set_table.
 */
#include <glib.h>

#include "sets/cert_set_record.h"

namespace rozeduzari {

void free_cert_set(void *data) {
  auto *set = static_cast<CertSet *>(data);
  if (set == nullptr) return;
  g_free(set->name);
  g_free(set->path);
  g_strfreev(set->cert);
  g_strfreev(set->ca);
  g_strfreev(set->trusted);
  g_free(set);
}

}  // namespace rozeduzari
