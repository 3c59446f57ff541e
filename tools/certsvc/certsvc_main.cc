// certsvc: the host certificate service. It serves one client after another
// on its Unix socket, applies each request's operations with the enabling
// library and answers whether all of them were applied.
#include <errno.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cert_msg_wire.h"
#include "client_session.h"
#include "service_socket.h"

namespace {

struct Options {
  std::string socket_path;
  bool foreground = false;
  certsvc::SessionConfig session;
};

bool parse_uid(const char *text, uid_t *uid) {
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &value, nullptr)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

// false with a message on stderr for a bad command line.
bool parse_options(int argc, char **argv, Options *options) {
  char *socket_path = nullptr;
  char **allow_uids = nullptr;
  gboolean foreground = FALSE;
  gboolean verbose = FALSE;
  int timeout_ms = 10000;
  const GOptionEntry entries[] = {
      {"socket", 0, 0, G_OPTION_ARG_FILENAME, &socket_path,
       "Listen on PATH (default: certsvc.sock in the base directory)", "PATH"},
      {"foreground", 0, 0, G_OPTION_ARG_NONE, &foreground, "Do not detach", nullptr},
      {"verbose", 0, 0, G_OPTION_ARG_NONE, &verbose, "Print one line per request", nullptr},
      {"allow-uid", 0, 0, G_OPTION_ARG_STRING_ARRAY, &allow_uids,
       "Also serve clients of this uid (repeatable)", "UID"},
      {"client-timeout", 0, 0, G_OPTION_ARG_INT, &timeout_ms,
       "Drop a client that has not finished within MS milliseconds (default 10000)", "MS"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext *context = g_option_context_new("- host certificate service");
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
  }
  for (char **uid = allow_uids; ok && uid && *uid; ++uid) {
    uid_t value = 0;
    if (!parse_uid(*uid, &value)) {
      fprintf(stderr, "certsvc: not a uid: %s\n", *uid);
      ok = false;
    }
    options->session.allowed_uids.push_back(value);
  }
  options->socket_path = socket_path ? socket_path : cert_msg_wire::default_socket_path();
  options->foreground = foreground;
  options->session.verbose = verbose;
  options->session.timeout_ms = timeout_ms;
  g_free(socket_path);
  g_strfreev(allow_uids);
  g_option_context_free(context);
  return ok;
}

// SIGTERM and SIGINT are blocked from the start, so that one that comes
// before the service watches for it still stops it cleanly.
bool block_stop_signals(sigset_t *stop) {
  sigemptyset(stop);
  sigaddset(stop, SIGTERM);
  sigaddset(stop, SIGINT);
  return sigprocmask(SIG_BLOCK, stop, nullptr) == 0;
}

void serve(const certsvc::ServiceSocket &socket, int stop_fd,
           const certsvc::SessionConfig &config) {
  for (;;) {
    pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "certsvc: poll: %s\n", strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int client = accept4(socket.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      // Out of descriptors: give the clients in the backlog time to go away.
      if (errno == EMFILE || errno == ENFILE) poll(nullptr, 0, 100);
      continue;
    }
    if (certsvc::serve_client(client, stop_fd, config) == certsvc::SessionEnd::kStopRequested)
      return;
  }
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) return 2;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  if (!block_stop_signals(&stop)) {
    fprintf(stderr, "certsvc: cannot block signals: %s\n", strerror(errno));
    return 1;
  }

  certsvc::ServiceSocket socket;
  std::string error;
  if (!socket.listen_on(options.socket_path, &error)) {
    fprintf(stderr, "certsvc: %s\n", error.c_str());
    return 1;
  }
  fprintf(stderr, "certsvc: listening on %s\n", options.socket_path.c_str());
  if (!options.foreground && daemon(1, 1) != 0) {
    fprintf(stderr, "certsvc: cannot detach: %s\n", strerror(errno));
    return 1;
  }
  const int stop_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (stop_fd < 0) {
    fprintf(stderr, "certsvc: cannot watch for signals: %s\n", strerror(errno));
    return 1;
  }
  serve(socket, stop_fd, options.session);
  close(stop_fd);
  return 0;
}
