/*
 * Null-tolerant readers of a set: the path is lent, the function a copy to free with g_free.
 */
#include <glib.h>

#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "support/report.h"

const char *cert_set_get_path(const CertSet *set) noexcept {
  return set == nullptr ? nullptr : set->path;
}

int cert_set_get_uid(const CertSet *set) noexcept { return set == nullptr ? 0 : set->uid; }

char *cert_set_get_function(const CertSet *set) noexcept {
  using namespace rozeduzari;
  if (set == nullptr) return nullptr;
  const char *path = set->path != nullptr ? set->path : "";
  // At most two pieces: "event/client/http/0" gives "event" and "client/http/0"; a path without a
  // slash gives one.
  UniqueStrv pieces(g_strsplit(path, "/", 2));
  if (g_strv_length(pieces.get()) < 2) {
    report(1, "Bad path '%s'", path);
    return nullptr;
  }
  return g_strdup(pieces.get()[0]);
}
