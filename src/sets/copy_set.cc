/*
 * Makes a deep copy that set_table does not hold; NULL lists stay NULL, and cert_set_destroy_set
 * releases it.
 */
#include <glib.h>

#include "rozeduzari.h"

CertSet *cert_set_copy_set(const CertSet *set) noexcept {
  if (set == nullptr) return nullptr;
  auto *copy = g_new0(CertSet, 1);
  copy->uid = set->uid;
  copy->name = g_strdup(set->name);
  copy->path = g_strdup(set->path);
  copy->cert = g_strdupv(set->cert);
  copy->ca = g_strdupv(set->ca);
  copy->trusted = g_strdupv(set->trusted);
  return copy;
}
