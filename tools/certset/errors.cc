#include "errors.h"

#include <errno.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "cert_util.h"
#include "command_audit.h"
#include "recorded_error.h"
#include "support/glib_ptr.h"

namespace certset {

void print_error(const char *command, const std::string &message, int code) {
  note_error(message);
  if (command == nullptr) {
    std::fprintf(stderr, "certset: %s (code %d)\n", message.c_str(), code);
  } else {
    std::fprintf(stderr, "certset: %s: %s (code %d)\n", command, message.c_str(), code);
  }
}

int usage_error(const UsageError &error) {
  print_error(error.command ? error.command->name : nullptr, error.message, kCodeBadArgument);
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

int library_failure(const Invocation &invocation, const std::string &fallback) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return tool_failure(invocation, kCodeFailed, fallback);
  return tool_failure(invocation, error.code, error.message);
}

void print_hint(const std::string &text) {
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

void hint_if_no_service(const Invocation &invocation) {
  if (invocation.server_uid) return;
  const std::string path = service_socket_path();
  if (no_service_at(path)) print_hint("is certsvc running? (no service at " + path + ")");
}

int commit_failure(const Invocation &invocation, const std::string &fallback) {
  const int status = library_failure(invocation, fallback);
  hint_if_no_service(invocation);
  return status;
}

int finish(const Invocation &invocation, int status) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return status;
  return tool_failure(invocation, error.code, error.message);
}

}  // namespace certset
