/*
 * Prints errors, usage faults and hints on standard error and returns the exit status to go with
 * them. The failure functions build on each other: commit_failure() calls save_failure(), which
 * calls library_failure(), and each adds its hints after the error line. They share the error that
 * recorded_error() returns, where code 0 means that none was recorded. The service's socket is
 * probed only in client mode, when the invocation has no server_uid.
 */
#include "errors.h"

#include <errno.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "cert_msg_reason.h"
#include "cert_msg_wire.h"
#include "cert_util.h"
#include "command_audit.h"
#include "keyfile_codec.h"
#include "permission_hint.h"
#include "recorded_error.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

void print_error(const char *command, const std::string &message, int code) {
  // Passes on the bare message, without command or code. Usage errors go through
  // print_usage_line() and are not noted.
  note_error(message);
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
  // Without a recorded error there is no library message to base a hint on, so only the fallback
  // is printed.
  if (error.code == 0) return tool_failure(invocation, kCodeFailed, fallback);
  tool_failure(invocation, error.code, error.message);
  print_hint(failure_hint(error.message));
  return kFailure;
}

namespace {

// Whether the shell takes text as one word as it is.
bool shell_word(const std::string &text) {
  // An empty text needs quotes to be a word at all.
  if (text.empty()) return false;
  // Lists what is allowed, not what is special, so an unforeseen character leads to quoting. The
  // GLib test is for ASCII and does not depend on the locale.
  for (char c : text)
    if (!g_ascii_isalnum(c) && std::string_view("%+,-./:=@_").find(c) == std::string_view::npos)
      return false;
  return true;
}

// Double quotes where nothing inside them is special to the shell, which
// reads best inside a hint's single quotes; else the shell's own quoting.
std::string shell_quoted(const std::string &text) {
  if (shell_word(text)) return text;
  // These characters keep a meaning within double quotes, '!' through history expansion in an
  // interactive bash. So Mail Root CA (G2) gets double quotes, while a$b goes to g_shell_quote().
  if (text.find_first_of("\"$`\\!") == std::string::npos) return "\"" + text + "\"";
  rozeduzari::UniqueString quoted(g_shell_quote(text.c_str()));
  return quoted.get();
}

}  // namespace

std::string command_with_id(const std::string &words, const std::string &id) {
  // An id that printable() leaves unchanged can be shown as it is; otherwise the encoded form
  // needs --encoded in front, so that the command reads it back as such.
  if (printable(id) == id) return "certset " + words + " " + shell_quoted(id);
  rozeduzari::UniqueString encoded(keyfile_encode(id.c_str()));
  return "certset --encoded " + words + " " + shell_quoted(encoded ? encoded.get() : "");
}

void print_hint(const std::string &text) {
  if (text.empty()) return;
  std::fprintf(stderr, "certset: hint: %s\n", text.c_str());
}

std::string service_socket_path() { return cert_msg_wire::default_socket_path(); }

namespace {

// Only kNone and kDenied lead to a hint; with the other two the callers stay silent.
enum class ServiceProbe { kListening, kNone, kDenied, kUnknown };

// Whether something listens at path: kNone for no such file or a socket
// that refuses the connection (left behind by a service that ended),
// kDenied for a socket that this user may not connect to. Any other
// outcome is no sign either way.
ServiceProbe probe_service(const std::string &path) {
  struct stat st;
  // lstat() looks at the entry itself, so a dangling link is not kNone here; connect() then fails
  // with ENOENT, which ends as kUnknown.
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? ServiceProbe::kNone : ServiceProbe::kUnknown;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With >= one byte is left for the closing NUL, which the zeroed address supplies.
  if (path.size() >= sizeof address.sun_path) return ServiceProbe::kUnknown;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ServiceProbe::kUnknown;
  ServiceProbe probe = ServiceProbe::kListening;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // errno is read before close(), which could change it.
    probe = errno == ECONNREFUSED ? ServiceProbe::kNone
            : errno == EACCES     ? ServiceProbe::kDenied
                                  : ServiceProbe::kUnknown;
  }
  close(fd);
  return probe;
}

// After a commit in client mode that the service did not apply: why, as
// far as its reply or its socket tells.
void hint_about_the_service(const std::string &path) {
  // A reason given in the service's reply comes first; the socket is probed only when there is
  // none.
  const int reason = cert_msg_last_reason();
  if (reason == CERT_MSG_REASON_NOT_PERMITTED) {
    print_hint(std::string("the certificate service refused the request: ") +
               cert_msg_reason_text(reason) +
               "; a user that is not root changes only the sets it owns");
  } else if (reason != CERT_MSG_REASON_NONE) {
    print_hint(std::string("the certificate service did not apply the request: ") +
               cert_msg_reason_text(reason));
  } else if (probe_service(path) == ServiceProbe::kDenied) {
    print_hint(access_hint(path) + "; certsvc --socket-group GROUP gives its socket to GROUP");
  }
}

}  // namespace

bool hint_if_no_service(const Invocation &invocation) {
  if (invocation.server_uid) return false;
  const std::string path = service_socket_path();
  // The result tells commit_failure() whether the missing service was already named, in which case
  // it looks for no other cause.
  if (probe_service(path) != ServiceProbe::kNone) return false;
  print_hint("is certsvc running? (no service at " + path + ")");
  return true;
}

int save_failure(const Invocation &invocation, const std::string &fallback) {
  const int status = library_failure(invocation, fallback);
  // Code 0 means that library_failure() could print only the fallback, so this hint supplies what
  // the library did not say.
  if (recorded_error().code == 0) print_hint(unreported_save_hint());
  return status;
}

int commit_failure(const Invocation &invocation, const std::string &fallback) {
  const int status = save_failure(invocation, fallback);
  // hint_if_no_service() also returns false in server mode, hence the second test of server_uid.
  // The order matters, since the call prints its own hint and a true result ends the search.
  if (!hint_if_no_service(invocation) && !invocation.server_uid &&
      recorded_error().message == "Error configuring certs")
    hint_about_the_service(service_socket_path());
  return status;
}

int finish(const Invocation &invocation, int status) {
  const RecordedError error = recorded_error();
  // A recorded error replaces the status passed in, be it kSuccess or kNo, so a script does not
  // take the answer for a plain yes or no.
  if (error.code == 0) return status;
  tool_failure(invocation, error.code, error.message);
  print_hint(failure_hint(error.message));
  return kFailure;
}

}  // namespace certset
