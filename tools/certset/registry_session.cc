#include "registry_session.h"

#include <glib.h>

#include <cerrno>
#include <string>

#include "cert_util.h"
#include "errors.h"
#include "recorded_error.h"
#include "rozeduzari.h"
#include "vevaroderov_lock.h"

namespace certset {

namespace {

// Why the lock was not taken, with the path it concerns and the system's
// reason; only a lock that another process kept is "busy" (exit status 3).
int refused_lock(const Invocation &invocation) {
  const cert_util_lock_status lock = cert_util_lock_last_status();
  const std::string path =
      lock.path ? lock.path : std::string(cert_util_get_cert_set_conf_full()) + ".lock";
  const std::string reason = lock.error != 0 ? g_strerror(lock.error) : "";
  std::string message;
  switch (lock.refusal) {
    case CERT_UTIL_LOCK_HELD:
      tool_failure(invocation, kCodeFailed,
                   std::string("registry busy: the lock of '") +
                       cert_util_get_cert_set_conf_full() + "' was not obtained in time");
      return kBusy;
    case CERT_UTIL_LOCK_NO_DIRECTORY: {
      char *base = g_path_get_dirname(path.c_str());
      message = std::string("no registry at ") + base + ": " + reason + " (run 'certset init DIR')";
      g_free(base);
      break;
    }
    case CERT_UTIL_LOCK_DENIED:
      message = "the registry lock '" + path + "' may not be opened: " + reason;
      break;
    case CERT_UTIL_LOCK_NOT_REGULAR:
      message = "the registry lock '" + path + "' is " +
                (lock.error == ELOOP ? "a symbolic link, which is never followed"
                                     : "not a regular file") +
                (reason.empty() ? "" : ": " + reason);
      break;
    case CERT_UTIL_LOCK_FAILED:
      message = "the registry lock '" + path + "' was not taken: " + reason;
      break;
    case CERT_UTIL_LOCK_NOT_REFUSED:
      message = "the registry was not opened";
      break;
  }
  return tool_failure(invocation, kCodeFailed, message);
}

}  // namespace

RegistrySession::RegistrySession(const Invocation &invocation) : invocation_(invocation) {
  if (init() == 0) {
    status_ = kSuccess;
  } else if (recorded_error().code == 0) {
    // Every load failure after the lock is reported; only a refused lock
    // leaves the record empty.
    status_ = refused_lock(invocation);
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
