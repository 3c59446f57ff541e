// certsvc started by a test, as a child that dies with the test: the child
// asks for SIGTERM when its parent goes (PR_SET_PDEATHSIG), and the object
// kills it when it goes.
#ifndef ROZEDUZARI_TESTS_CERTSVC_PROCESS_H
#define ROZEDUZARI_TESTS_CERTSVC_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class CertsvcProcess {
 public:
  struct Options {
    // After --foreground. CERTSVC_TEST_WRAPPER, when set, is a command line
    // put before the program (setpriv for the capability-bounded run).
    std::vector<std::string> args;
    // Where stdout and stderr go (appended); "" keeps the test's.
    std::string log_path;
    // A listening socket handed over as a service manager does: as fd 3,
    // with LISTEN_FDS=1 and LISTEN_PID of the child; -1 for none.
    int listen_fd = -1;
  };

  explicit CertsvcProcess(const char *program) : program_(program) {}
  CertsvcProcess(const CertsvcProcess &) = delete;
  CertsvcProcess &operator=(const CertsvcProcess &) = delete;
  ~CertsvcProcess();

  // Starts the program; false when it cannot be started.
  bool start(const Options &options);
  // Waits (boundedly) until socket_path takes a connection; false when the
  // program ended or never listened.
  bool wait_until_listening(const std::string &socket_path);
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Waits for the end: the exit status, or 128 plus the signal.
  int wait_for_exit();
  // As wait_for_exit once the program has ended; -1 while it runs.
  int exit_status_if_ended();
  // Sends signal_number, then as wait_for_exit; -1 when none runs.
  int stop(int signal_number);

 private:
  const char *program_;
  pid_t pid_ = -1;
};

// A connected client socket on path, or -1.
int connect_unix(const std::string &path);

}  // namespace testing_support

#endif
