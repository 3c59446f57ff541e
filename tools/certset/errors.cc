#include "errors.h"

#include <errno.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "cert_util.h"
#include "permission_hint.h"
#include "recorded_error.h"
#include "support/glib_ptr.h"

namespace certset {

void print_error(const char *command, const std::string &message, int code) {
  if (command == nullptr) {
    std::fprintf(stderr, "certset: %s (code %d)\n", message.c_str(), code);
  } else {
    std::fprintf(stderr, "certset: %s: %s (code %d)\n", command, message.c_str(), code);
  }
}

void print_usage_line(const char *command, const std::string &message) {
  if (command == nullptr) {
    std::fprintf(stderr, "certset: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "certset: %s: %s\n", command, message.c_str());
  }
}

int usage_error(const UsageError &error) {
  print_usage_line(error.command ? error.command->name : nullptr, error.message);
  if (error.command != nullptr) {
    std::fprintf(stderr, "Try 'certset help %s'.\n", error.command->name);
  } else {
    std::fprintf(stderr, "Try 'certset --help'.\n");
  }
  return kUsage;
}

int usage_error(const Invocation &invocation, const std::string &message) {
  return usage_error(UsageError{message, invocation.command});
}

int tool_failure(const Invocation &invocation, int code, const std::string &message) {
  print_error(invocation.command_name(), message, code);
  return kFailure;
}

int no_such_set(const Invocation &invocation, const std::string &name) {
  return tool_failure(invocation, kCodeBadArgument, "no certificate set named '" + name + "'");
}

int library_failure(const Invocation &invocation, const std::string &fallback) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return tool_failure(invocation, kCodeFailed, fallback);
  tool_failure(invocation, error.code, error.message);
  print_hint(failure_hint(error.message));
  return kFailure;
}

void print_hint(const std::string &text) {
  if (text.empty()) return;
  std::fprintf(stderr, "certset: hint: %s\n", text.c_str());
}

std::string service_socket_path() {
  // The base directory is the one that holds the set file.
  rozeduzari::UniqueString base(g_path_get_dirname(cert_util_get_cert_set_conf_full()));
  return std::string(base.get()) + "/certsvc.sock";
}

namespace {

// True when nothing listens at path: no such file, or a socket that refuses
// the connection (left behind by a service that ended). Any other outcome,
// such as a socket that certset may not reach, is no sign either way.
bool no_service_at(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool refused =
      connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  close(fd);
  return refused;
}

}  // namespace

bool hint_if_no_service(const Invocation &invocation) {
  if (invocation.server_uid) return false;
  const std::string path = service_socket_path();
  if (!no_service_at(path)) return false;
  print_hint("is certsvc running? (no service at " + path + ")");
  return true;
}

int save_failure(const Invocation &invocation, const std::string &fallback) {
  const int status = library_failure(invocation, fallback);
  if (recorded_error().code == 0) print_hint(unreported_save_hint());
  return status;
}

int commit_failure(const Invocation &invocation, const std::string &fallback) {
  const int status = save_failure(invocation, fallback);
  // The service serves root and its own user on every set; another uid is
  // the one it may refuse.
  if (!hint_if_no_service(invocation) && getuid() != 0 &&
      recorded_error().message == "Error configuring certs")
    print_hint(
        "the certificate service refused or failed the request (its output says which); "
        "a user that is not root reaches it through its socket group (certsvc "
        "--socket-group GROUP) and changes only the sets that it owns");
  return status;
}

int finish(const Invocation &invocation, int status) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return status;
  tool_failure(invocation, error.code, error.message);
  print_hint(failure_hint(error.message));
  return kFailure;
}

}  // namespace certset
