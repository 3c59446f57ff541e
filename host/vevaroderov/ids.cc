// Ownership ids of the set file, configurable for hosts without the
// dedicated accounts.
#include "cert_util.h"
#include "environment.h"
#include "host_export.h"

namespace {

// (id_t)-1 means "unchanged" to chown, so it is no valid setting.
constexpr guint64 kLargestId = 0xfffffffeu;

}  // namespace

HOST_EXPORT uid_t cert_util_uid_root(void) {
  return static_cast<uid_t>(vevaroderov::env_number("VEVARODEROV_UID_ROOT", 0, kLargestId));
}

HOST_EXPORT uid_t cert_util_uid_wsd(void) {
  return static_cast<uid_t>(vevaroderov::env_number("VEVARODEROV_UID_WSD", 0, kLargestId));
}

HOST_EXPORT gid_t cert_util_gid_cert(void) {
  return static_cast<gid_t>(vevaroderov::env_number("VEVARODEROV_GID_CERT", 0, kLargestId));
}
