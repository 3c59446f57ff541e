#include "registry_session.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cert_util.h"
#include "errors.h"
#include "permission_hint.h"
#include "recorded_error.h"
#include "registry_trust.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "text_output.h"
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
                   "registry busy: the registry lock '" + path +
                       "' was held by another process until the wait ran out");
      print_hint(
          "wait longer with VEVARODEROV_LOCK_TIMEOUT_MS, or end the process that "
          "holds the registry open");
      return kBusy;
    case CERT_UTIL_LOCK_NO_DIRECTORY: {
      char *base = g_path_get_dirname(path.c_str());
      message = std::string("no registry at ") + base + ": " + reason + " (run 'certset init " +
                base + "')";
      g_free(base);
      break;
    }
    case CERT_UTIL_LOCK_DENIED:
      tool_failure(invocation, kCodeFailed,
                   "the registry lock '" + path + "' may not be opened: " + reason);
      print_hint(access_hint(path));
      return kFailure;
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

// No set file in the base directory: a registry that was never made. The
// library would make the lock file and then fail on the missing file; this
// says what to do and leaves the directory as it is.
bool no_registry_here(const Invocation &invocation) {
  const std::string set_file = cert_util_get_cert_set_conf_full();
  GStatBuf st;
  if (g_lstat(set_file.c_str(), &st) == 0 || errno != ENOENT) return false;
  rozeduzari::UniqueString base(g_path_get_dirname(set_file.c_str()));
  if (!g_file_test(base.get(), G_FILE_TEST_IS_DIR)) return false;
  tool_failure(
      invocation, kCodeFailed,
      std::string("no registry at ") + base.get() + " (run 'certset init " + base.get() + "')");
  return true;
}

// A registry file that root's tools may not trust, said before anything of
// it is read; repair is the one command that takes such a registry back.
bool foreign_files_here(const Invocation &invocation) {
  if (g_strcmp0(invocation.command_name(), "repair") == 0) return false;
  const std::string why = registry_trust::foreign_file_refusal();
  if (why.empty()) return false;
  tool_failure(invocation, kCodeFailed, why);
  print_hint(
      "'certset --server 0 repair' run by root takes the registry back (owner, group and "
      "modes); read what it says before trusting the sets");
  return true;
}

// Server mode for a process that may not write the registry: its save
// would fail only after it had enabled and disabled wherever it may write.
bool server_mode_refused(const Invocation &invocation) {
  if (!invocation.server_uid || registry_trust::trusted_uid(geteuid())) return false;
  rozeduzari::UniqueString base(g_path_get_dirname(cert_util_get_cert_set_conf_full()));
  if (access(base.get(), W_OK) == 0) return false;
  tool_failure(invocation, kCodeFailed,
               "--server is for root, the certificate service's user and a registry of one's "
               "own: uid " +
                   std::to_string(geteuid()) + " may not write the registry in " + base.get());
  print_hint(
      "without --server, create, set, remove and delete send a set owner's change to the "
      "certificate service");
  return true;
}

// The command whose registry lock is waited for, for the notice below.
const char *waiting_command = "";

// A wait for the lock that lasts beyond a second says so once, so that a
// pause reads as a wait, with the holder where the system tells it.
void say_lock_wait(const char *path, long holder_pid) {
  const std::string holder =
      holder_pid > 0 ? "pid " + std::to_string(holder_pid) : std::string("another process");
  std::fprintf(stderr, "certset: %s: waiting for the registry lock '%s', which %s holds\n",
               waiting_command, printable(path).c_str(), holder.c_str());
}

}  // namespace

RegistrySession::RegistrySession(const Invocation &invocation) : invocation_(invocation) {
  waiting_command = invocation.command ? invocation.command->name : "";
  cert_util_lock_set_wait_notice(say_lock_wait);
  if (no_registry_here(invocation) || foreign_files_here(invocation) ||
      server_mode_refused(invocation)) {
    status_ = kFailure;
  } else if (init() == 0) {
    status_ = kSuccess;
  } else if (recorded_error().code == 0) {
    // Every load failure after the lock is reported; only a refused lock
    // leaves the record empty.
    status_ = refused_lock(invocation);
  } else {
    status_ = library_failure(invocation, "");
    print_hint(load_failure_hint(recorded_error().message));
  }
}

RegistrySession::~RegistrySession() { cert_set_destroy(); }

int RegistrySession::init() const {
  if (invocation_.server_uid) return cert_set_init_server(*invocation_.server_uid);
  return cert_set_init(invocation_.mainloop ? 1 : 0);
}

bool RegistrySession::reload() { return init() == 0; }

}  // namespace certset
