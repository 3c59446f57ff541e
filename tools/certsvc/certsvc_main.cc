// certsvc: the host certificate service. It serves any number of clients at
// once on its Unix socket, applies each request's operations with the
// enabling library, one request at a time, and answers whether all of them
// were applied.
#include <errno.h>
#include <glib.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cert_msg_wire.h"
#include "audit_trail.h"
#include "service.h"
#include "service_manager.h"
#include "service_socket.h"

namespace {

// Every catchable signal whose default would end the process: each stops the
// service cleanly, so that its socket goes with it.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

constexpr int kLargeBuffer = 256 * 1024;

struct Options {
  std::string socket_path;
  mode_t socket_mode = 0660;
  gid_t socket_gid = static_cast<gid_t>(-1);
  bool foreground = false;
  bool audit_log = true;
  certsvc::ServiceConfig service;
};

bool parse_uid(const char *text, uid_t *uid) {
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &value, nullptr)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

// A group name, or a number.
bool parse_group(const char *text, gid_t *gid) {
  guint64 value = 0;
  if (g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &value, nullptr)) {
    *gid = static_cast<gid_t>(value);
    return true;
  }
  const struct group *entry = getgrnam(text);
  if (entry == nullptr) return false;
  *gid = entry->gr_gid;
  return true;
}

bool parse_mode(const char *text, mode_t *mode) {
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned(text, 8, 0, 0777, &value, nullptr)) return false;
  *mode = static_cast<mode_t>(value);
  return true;
}

// false with a message on stderr for a bad command line.
bool parse_options(int argc, char **argv, Options *options) {
  char *socket_path = nullptr;
  char *socket_group = nullptr;
  char *socket_mode = nullptr;
  char **allow_uids = nullptr;
  gboolean foreground = FALSE;
  gboolean verbose = FALSE;
  int timeout_ms = 10000;
  int max_clients = 128;
  char *audit_failure = nullptr;
  gboolean no_audit_log = FALSE;
  const GOptionEntry entries[] = {
      {"socket", 0, 0, G_OPTION_ARG_FILENAME, &socket_path,
       "Listen on PATH (default: certsvc.sock in the base directory)", "PATH"},
      {"socket-group", 0, 0, G_OPTION_ARG_STRING, &socket_group,
       "Give the socket to GROUP, a name or a number (default: the process's group)", "GROUP"},
      {"socket-mode", 0, 0, G_OPTION_ARG_STRING, &socket_mode,
       "Permissions of the socket, in octal (default 0660)", "MODE"},
      {"foreground", 0, 0, G_OPTION_ARG_NONE, &foreground, "Do not detach", nullptr},
      {"verbose", 0, 0, G_OPTION_ARG_NONE, &verbose,
       "Print one line per request: applied, or refused and why", nullptr},
      {"allow-uid", 0, 0, G_OPTION_ARG_STRING_ARRAY, &allow_uids,
       "Also serve clients of this uid (repeatable)", "UID"},
      {"client-timeout", 0, 0, G_OPTION_ARG_INT, &timeout_ms,
       "Drop a client that has not finished within MS milliseconds (default 10000)", "MS"},
      {"max-clients", 0, 0, G_OPTION_ARG_INT, &max_clients,
       "Refuse a client while N are connected (default 128)", "N"},
      {"audit-failure", 0, 0, G_OPTION_ARG_STRING, &audit_failure,
       "When a request cannot be recorded in the audit log: refuse it and take back its "
       "changes (refuse, the default), or keep them with a warning (continue)",
       "refuse|continue"},
      {"no-audit-log", 0, 0, G_OPTION_ARG_NONE, &no_audit_log,
       "Record nothing in the audit log (for measurements)", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext *context = g_option_context_new("- host certificate service");
  g_option_context_set_description(
      context,
      "Started by the service manager with a listening socket (socket activation), the\n"
      "service takes that socket, and --socket, --socket-group and --socket-mode do not\n"
      "apply.");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError *error = nullptr;
  bool ok = g_option_context_parse(context, &argc, &argv, &error);
  if (!ok) {
    fprintf(stderr, "certsvc: %s\n", error->message);
    g_error_free(error);
  } else if (argc > 1) {
    fprintf(stderr, "certsvc: unexpected argument %s\n", argv[1]);
    ok = false;
  } else if (timeout_ms <= 0) {
    fprintf(stderr, "certsvc: --client-timeout must be positive\n");
    ok = false;
  } else if (max_clients <= 0) {
    fprintf(stderr, "certsvc: --max-clients must be positive\n");
    ok = false;
  } else if (socket_group != nullptr && !parse_group(socket_group, &options->socket_gid)) {
    fprintf(stderr, "certsvc: no such group: %s\n", socket_group);
    ok = false;
  } else if (socket_mode != nullptr && !parse_mode(socket_mode, &options->socket_mode)) {
    fprintf(stderr, "certsvc: not an octal mode from 0 to 0777: %s\n", socket_mode);
    ok = false;
  } else if (audit_failure != nullptr && g_strcmp0(audit_failure, "refuse") != 0 &&
             g_strcmp0(audit_failure, "continue") != 0) {
    fprintf(stderr, "certsvc: --audit-failure is refuse or continue, not %s\n", audit_failure);
    ok = false;
  }
  for (char **uid = allow_uids; ok && uid && *uid; ++uid) {
    uid_t value = 0;
    if (!parse_uid(*uid, &value)) {
      fprintf(stderr, "certsvc: not a uid: %s\n", *uid);
      ok = false;
    }
    options->service.allowed_uids.push_back(value);
  }
  options->socket_path = socket_path ? socket_path : cert_msg_wire::default_socket_path();
  options->foreground = foreground;
  options->service.verbose = verbose;
  options->service.refuse_unrecorded = g_strcmp0(audit_failure, "continue") != 0;
  options->audit_log = !no_audit_log;
  g_free(audit_failure);
  options->service.timeout_ms = timeout_ms;
  options->service.max_clients = static_cast<unsigned>(max_clients);
  g_free(socket_path);
  g_free(socket_group);
  g_free(socket_mode);
  g_strfreev(allow_uids);
  g_option_context_free(context);
  return ok;
}

// The stop signals are blocked from the start and read from a signalfd, so
// that one that comes before the service watches for it still stops it
// cleanly.
bool block_stop_signals(sigset_t *stop) {
  sigemptyset(stop);
  for (int signal_number : kStopSignals) sigaddset(stop, signal_number);
  return sigprocmask(SIG_BLOCK, stop, nullptr) == 0;
}

bool open_socket(const Options &options, certsvc::ServiceSocket *socket) {
  std::string error;
  const int inherited = certsvc::inherited_listen_socket(&error);
  if (inherited >= 0) {
    socket->adopt(inherited);
    fprintf(stderr, "certsvc: listening on the socket handed over by the service manager\n");
    return true;
  }
  if (inherited == -1 &&
      socket->listen_on(options.socket_path, options.socket_mode, options.socket_gid, &error)) {
    fprintf(stderr, "certsvc: listening on %s\n", options.socket_path.c_str());
    return true;
  }
  fprintf(stderr, "certsvc: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) return 2;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  // A request's payload is one buffer of up to 64 MiB. A fixed threshold
  // keeps every large buffer mapped on its own and handed back when freed;
  // glibc would otherwise raise the threshold to the largest buffer freed so
  // far and serve the next ones from a heap that it seldom shrinks.
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  sigset_t stop;
  if (!block_stop_signals(&stop)) {
    fprintf(stderr, "certsvc: cannot block signals: %s\n", strerror(errno));
    return 1;
  }

  certsvc::ServiceSocket socket;
  if (!open_socket(options, &socket)) return 1;
  if (!options.foreground && daemon(1, 1) != 0) {
    fprintf(stderr, "certsvc: cannot detach: %s\n", strerror(errno));
    return 1;
  }
  const int stop_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (stop_fd < 0) {
    fprintf(stderr, "certsvc: cannot watch for signals: %s\n", strerror(errno));
    return 1;
  }
  // Every outcome goes to the audit log in the base directory before its
  // answer.
  std::optional<certsvc::AuditTrail> trail;
  if (options.audit_log) {
    trail.emplace(audit::settings_from_environment("certsvc"));
    certsvc::set_outcome_recorder(
        [&trail](const certsvc::Outcome &outcome) { return trail->record(outcome); });
  }
  {
    certsvc::Service service(socket.fd(), stop_fd, options.service);
    certsvc::notify_ready();
    service.run();
    certsvc::notify_stopping();
  }
  certsvc::set_outcome_recorder(nullptr);
  signalfd_siginfo info;
  if (read(stop_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    fprintf(stderr, "certsvc: stopping on %s\n", strsignal(static_cast<int>(info.ssi_signo)));
  close(stop_fd);
  return 0;
}
