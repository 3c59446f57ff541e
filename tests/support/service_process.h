// A service program that a test starts, tied to the test's life: the child
// asks the kernel for SIGTERM when the test process ends (a crash included,
// which runs no TearDown), and the destructor stops it, which also runs when
// a fatal assertion leaves the test. So no service outlives its test and
// keeps ctest's output pipe open.
#ifndef ROZEDUZARI_TESTS_SERVICE_PROCESS_H
#define ROZEDUZARI_TESTS_SERVICE_PROCESS_H

#include <glib.h>
#include <signal.h>

#include <string>

namespace testing_support {

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ServiceProcess(const ServiceProcess &) = delete;
  ServiceProcess &operator=(const ServiceProcess &) = delete;
  ~ServiceProcess() { stop(); }

  // Starts argv (argv[0] a path); "" on success, else why not.
  std::string start(char **argv, GSpawnFlags extra_flags = GSpawnFlags(0));
  // Waits, within bound_ms, until the Unix socket at path takes a
  // connection; false when the process ended first or the bound passed.
  bool wait_until_listening(const std::string &path, int bound_ms = 20000) const;
  // Sends the signal and reaps the process; nothing when none runs.
  void stop(int signal = SIGTERM);
  // Reaps the process once it ends by itself; its wait status.
  int wait();

  GPid pid() const { return pid_; }
  // True while the process has not ended.
  bool running() const;

 private:
  GPid pid_ = 0;
};

// Whether a Unix stream socket at path takes a connection now.
bool socket_connects(const std::string &path);

}  // namespace testing_support

#endif
