/*
 * Runs the service as a child process and keeps its pid_ as the only state. start forks and
 * executes, wait_until_listening polls the socket by connecting to it, and the wait and stop
 * methods collect the exit status. Whichever call reaps the child sets pid_ to -1, so a pid the
 * system may have reused is not signalled later.
 */
#include "certsvc_process.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "program_argv.h"

extern char **environ;

namespace testing_support {
namespace {

// Decimal digits of value into buffer (async-signal-safe, for the child).
void format_decimal(char *buffer, long value) {
  // The digits come out lowest first, 407 as 7, 0, 4, and are copied back in reverse. The do loop
  // makes 0 print as "0".
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *buffer++ = digits[--n];
  *buffer = '\0';
}

}  // namespace

CertsvcProcess::~CertsvcProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool CertsvcProcess::start(const Options &options) {
  ProgramArgv argv(program_, {"--foreground"});
  argv.wrap("CERTSVC_TEST_WRAPPER");
  for (const std::string &arg : options.args) argv.add(arg.c_str());
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> words;
  for (char **env = environ; *env != nullptr; ++env) {
    // Inherited LISTEN_ variables are dropped, so the child sees a handed-over socket only when
    // the options give one.
    if (strncmp(*env, "LISTEN_", 7) != 0) words.emplace_back(*env);
  }
  // The child writes its pid behind the "=" after the fork. envp already points at this buffer, so
  // execve sees the finished text.
  char listen_pid[32] = "LISTEN_PID=";
  std::vector<char *> envp;
  // Pointers are taken only once words is complete, because a growing vector moves its strings.
  for (std::string &word : words) envp.push_back(word.data());
  std::string listen_fds = "LISTEN_FDS=1";
  if (options.listen_fd >= 0) {
    envp.push_back(listen_fds.data());
    envp.push_back(listen_pid);
  }
  envp.push_back(nullptr);
  char **args = argv.get();
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // If the parent died before prctl took effect, no signal would follow; the changed parent pid
    // reveals that case.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(120);
    if (!options.log_path.empty()) {
      const int log = open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0) _exit(121);
    }
    if (options.listen_fd >= 0) {
      if (options.listen_fd != 3 && dup2(options.listen_fd, 3) < 0) _exit(122);
      // dup2 leaves close-on-exec off on the new descriptor, but a socket that is already fd 3
      // skips dup2 and needs the flag cleared here.
      fcntl(3, F_SETFD, 0);
      format_decimal(listen_pid + strlen(listen_pid), static_cast<long>(getpid()));
    }
    execve(args[0], args, envp.data());
    // A failed exec does not show in start, which has returned true by then; it appears as exit
    // status 123.
    _exit(123);
  }
  return true;
}

bool CertsvcProcess::wait_until_listening(const std::string &socket_path) {
  // 2000 attempts with 5 ms pauses give the service about ten seconds.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;
      return false;
    }
    const int fd = connect_unix(socket_path);
    if (fd >= 0) {
      close(fd);  // the service drops a client that sends nothing
      return true;
    }
    g_usleep(5000);
  }
  return false;
}

int CertsvcProcess::wait_for_exit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t waited = waitpid(pid_, &status, 0);
  pid_ = -1;
  if (waited < 0) return -1;
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int CertsvcProcess::exit_status_if_ended() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int CertsvcProcess::stop(int signal_number) {
  if (pid_ <= 0) return -1;  // kill(-1) would signal every process
  kill(pid_, signal_number);
  return wait_for_exit();
}

int connect_unix(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the array size is refused
  // too.
  if (path.size() >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace testing_support
