/*
 * Runs one child at a time, with pid_ as the whole state: above 0 while there is a child to reap,
 * else 0. start() first stops an earlier child, and stop() ends in wait(), which reaps and clears
 * pid_.
 */
#include "service_process.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {
namespace {

// In the child, before exec: die with the test process. The parent may have
// gone already between fork and prctl; then there is no one to serve.
void die_with_parent(gpointer parent) {
  // Asked for before the parent is checked; in the other order a parent that dies in between would
  // go unnoticed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) _exit(1);
}

}  // namespace

std::string ServiceProcess::start(char **argv, GSpawnFlags extra_flags) {
  stop();
  GError *error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice and reaps the child itself, so waitpid()
  // and the getppid() check would both fail.
  const GSpawnFlags flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | extra_flags);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, die_with_parent,
                     GINT_TO_POINTER(static_cast<int>(getpid())), &pid_, &error)) {
    std::string why = error->message;
    g_error_free(error);
    pid_ = 0;
    return why;
  }
  return "";
}

bool ServiceProcess::running() const {
  if (pid_ <= 0) return false;
  // WNOWAIT leaves an ended child to wait() to reap.
  siginfo_t info{};
  return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool ServiceProcess::wait_until_listening(const std::string &path, int bound_ms) const {
  for (int waited_ms = 0; waited_ms < bound_ms; waited_ms += 10) {
    if (!running()) return false;
    if (socket_connects(path)) return true;
    g_usleep(10 * 1000);
  }
  return false;
}

void ServiceProcess::stop(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  wait();
}

int ServiceProcess::wait() {
  int status = -1;
  if (pid_ <= 0) return status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid_);
  pid_ = 0;
  return status;
}

bool socket_connects(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address ends the path, so one byte must stay free for the terminator.
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace testing_support
