#include "registry_session.h"

#include <string>

#include "cert_util.h"
#include "errors.h"
#include "recorded_error.h"
#include "rozeduzari.h"

namespace certset {

RegistrySession::RegistrySession(const Invocation &invocation) : invocation_(invocation) {
  if (init() == 0) {
    status_ = kSuccess;
  } else if (recorded_error().code == 0) {
    // Every load failure after the lock is reported; only a refused lock
    // leaves the record empty.
    status_ = kBusy;
    tool_failure(invocation, kCodeFailed,
                 std::string("registry busy: the lock of '") + cert_util_get_cert_set_conf_full() +
                     "' was not obtained in time");
  } else {
    status_ = library_failure(invocation, "");
  }
}

RegistrySession::~RegistrySession() { cert_set_destroy(); }

int RegistrySession::init() const {
  if (invocation_.server_uid) return cert_set_init_server(*invocation_.server_uid);
  return cert_set_init(invocation_.mainloop ? 1 : 0);
}

bool RegistrySession::reload() { return init() == 0; }

}  // namespace certset
