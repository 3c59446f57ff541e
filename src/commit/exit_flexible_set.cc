#include "platform/cert_util.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/report.h"

using namespace rozeduzari;

int cert_set_exit_flexible_set(CertSet **set_ref) noexcept {
  if (set_ref == nullptr || *set_ref == nullptr || !server_mode || !registry_complete) {
    report(13, "Cannot destroy cert set");
    return 1;
  }
  CertSet *set = *set_ref;
  if (set->path != nullptr)
    cert_util_rm_target_dir(set->path);
  else
    log_line("%sUnexpected NULL field for path in cert set, continuing delete");
  // In server mode the commit fails only after the set has left the
  // registry; its own reports tell about the set file.
  int service_updated;
  cert_set_write(set, nullptr, &service_updated);
  *set_ref = nullptr;
  return 0;
}
