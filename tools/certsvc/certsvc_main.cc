// certsvc: the host certificate service. It serves any number of clients at
// once on its Unix socket, applies each request's operations with the
// enabling library, one request at a time and each whole or not at all, and
// answers whether it was applied.
#include <errno.h>
#include <glib.h>
#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "audit_trail.h"
#include "journal.h"
#include "options.h"
#include "recovery.h"
#include "registry_trust.h"
#include "service.h"
#include "service_files.h"
#include "service_manager.h"
#include "service_socket.h"

namespace {

// Every catchable signal whose default would end the process: each stops the
// service cleanly, so that its socket goes with it.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

constexpr int kLargeBuffer = 256 * 1024;

// The stop signals are blocked from the start and read from a signalfd, so
// that one that comes before the service watches for it still stops it
// cleanly.
bool block_stop_signals(sigset_t *stop) {
  sigemptyset(stop);
  for (int signal_number : kStopSignals) sigaddset(stop, signal_number);
  return sigprocmask(SIG_BLOCK, stop, nullptr) == 0;
}

bool open_socket(const certsvc::Options &options, certsvc::ServiceSocket *socket) {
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

// Detaches from the starting terminal: a new session, the log and the pid
// file beside the socket.
bool detach(const certsvc::Options &options, certsvc::PidFile *pid_file) {
  if (daemon(1, 1) != 0) {
    fprintf(stderr, "certsvc: cannot detach: %s\n", strerror(errno));
    return false;
  }
  std::string error;
  if (!certsvc::redirect_to_log(certsvc::file_beside(options.socket_path, ".log"), &error) ||
      !pid_file->write(certsvc::file_beside(options.socket_path, ".pid"), &error)) {
    fprintf(stderr, "certsvc: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Opens the journal and recovers what it holds; false, with the line that
// says what to run, when the service must not start.
bool recover_journal(audit::Log *log, certsvc::Journal *journal) {
  std::string bytes;
  std::string error;
  const std::string path = certsvc::Journal::default_path();
  if (!journal->open(path, &bytes, &error)) {
    fprintf(stderr, "certsvc: %s\n", error.c_str());
    return false;
  }
  certsvc::RecoveryReport report;
  const bool recovered = certsvc::recover(
      *journal, bytes, audit::settings_from_environment("certsvc").path, log, &report, &error);
  for (const std::string &line : report.lines) fprintf(stderr, "certsvc: %s\n", line.c_str());
  if (!recovered) fprintf(stderr, "%s\n", certsvc::unrecoverable_line(path, error).c_str());
  return recovered;
}

// CERTSVC_TEST_STOP_AT=POINT stops the process (SIGSTOP) at that point of
// every request, so that a test can kill it there: the points of
// TransactionConfig::checkpoint and "answered". Read in a build with the
// test controls only: a certsvc that ships has no stop points.
#ifdef ROZEDUZARI_TEST_CONTROLS
void set_test_stop(certsvc::Service *service) {
  const char *stop_at = g_getenv("CERTSVC_TEST_STOP_AT");
  if (stop_at == nullptr || *stop_at == '\0') return;
  service->set_checkpoint([point = std::string(stop_at)](const char *name) {
    if (point == name) raise(SIGSTOP);
  });
}
#else
void set_test_stop(certsvc::Service *) {}
#endif

}  // namespace

int main(int argc, char **argv) {
  certsvc::Options options;
  if (!certsvc::parse_options(argc, argv, &options)) return 2;
  if (options.version) {
    printf("certsvc %s\n", CERTSVC_VERSION);
    return fflush(stdout) == 0 ? 0 : 1;
  }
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

  // Taken before the socket is looked at, so that two services started
  // together never both bind it.
  certsvc::ServiceLock lock;
  std::string error;
  if (!lock.take(certsvc::file_beside(options.socket_path, ".lock"), &error)) {
    fprintf(stderr, "certsvc: %s\n", error.c_str());
    return 1;
  }
  // Every outcome goes to the audit log in the base directory before its
  // answer.
  std::optional<certsvc::AuditTrail> trail;
  // The service's saves and its log keep the group the registry has.
  registry_trust::keep_the_set_files_group();
  if (options.audit_log) trail.emplace(audit::settings_from_environment("certsvc"));
  // Recovery comes before the socket: no client is served on a registry
  // that a stopped request left half changed.
  certsvc::Journal journal;
  if (!recover_journal(trail ? &trail->log() : nullptr, &journal)) return 1;
  certsvc::ServiceSocket socket;
  if (!open_socket(options, &socket)) return 1;
  certsvc::PidFile pid_file;
  if (!options.foreground && !detach(options, &pid_file)) return 1;
  const int stop_fd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (stop_fd < 0) {
    fprintf(stderr, "certsvc: cannot watch for signals: %s\n", strerror(errno));
    return 1;
  }
  if (trail) {
    certsvc::set_outcome_recorder([&trail](const certsvc::Outcome &outcome) {
      // A request's record waits for the log's lock no longer than its
      // client waits for the answer.
      const int64_t deadline = outcome.deadline_us != 0 ? static_cast<int64_t>(outcome.deadline_us)
                                                        : audit::Log::kNoDeadline;
      return trail->record(outcome, deadline, nullptr) == audit::Log::Status::kRecorded;
    });
    options.service.audit_trail = &*trail;
  }
  {
    certsvc::Service service(socket.fd(), stop_fd, options.service);
    if (options.journal) service.set_journal(&journal);
    set_test_stop(&service);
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
