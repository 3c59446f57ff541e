// File locations below the base directory. The paths are interned, so the
// strings stay valid for the life of the process whatever the base becomes.
#include <glib.h>

#include "cert_util.h"
#include "environment.h"
#include "host_export.h"

namespace {

const char *below_base(const char *name, const char *suffix) {
  char *path = g_build_filename(vevaroderov::base_dir(), name, nullptr);
  char *full = g_strconcat(path, suffix, nullptr);
  const char *interned = g_intern_string(full);
  g_free(full);
  g_free(path);
  return interned;
}

}  // namespace

HOST_EXPORT const char *cert_util_get_cert_set_conf_full(void) {
  return below_base("cert_set.conf", "");
}

HOST_EXPORT const char *cert_util_get_properties_conf_full(void) {
  return below_base("properties.conf", "");
}

HOST_EXPORT const char *cert_util_get_cert_root_path(void) { return below_base("certs", "/"); }
