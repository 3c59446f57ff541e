/*
 * Derives sibling paths from the socket path and manages the lock, pid file and log placed there.
 * ServiceLock and PidFile keep state only after success, so their destructors undo only what took
 * effect. Failures return false with the reason in *error.
 */
#include "service_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace certsvc {

namespace {

// Reads errno, so it must run before any cleanup call such as close(), which could overwrite it.
std::string describe(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

std::string file_beside(const std::string &socket_path, const char *suffix) {
  static const std::string kEnding = ".sock";
  std::string stem = socket_path;
  // The strict comparison keeps a path that is nothing but the ending: ".sock" with ".lock" gives
  // ".sock.lock".
  if (stem.size() > kEnding.size() &&
      stem.compare(stem.size() - kEnding.size(), kEnding.size(), kEnding) == 0)
    stem.resize(stem.size() - kEnding.size());
  return stem + suffix;
}

ServiceLock::~ServiceLock() {
  if (fd_ >= 0) close(fd_);
}

bool ServiceLock::take(const std::string &path, std::string *error) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = describe("cannot open the lock", path);
    return false;
  }
  // LOCK_NB makes a second service fail at once instead of waiting. The lock lives as long as the
  // open descriptor, so fd_ stays open on success.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  *error = errno == EWOULDBLOCK ? "another certsvc serves this socket (it holds " + path + ")"
                                : describe("cannot lock", path);
  close(fd_);
  fd_ = -1;
  return false;
}

PidFile::~PidFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool PidFile::write(const std::string &path, std::string *error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  const std::string text = std::to_string(getpid()) + "\n";
  const bool written =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) *error = describe("cannot write the pid file", path);
  if (fd >= 0) close(fd);
  // Remembered only after a full write, so a failed call leaves the destructor nothing to unlink.
  if (written) path_ = path;
  return written;
}

bool redirect_to_log(const std::string &log_path, std::string *error) {
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log =
      open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  // The dup2 copies do not inherit O_CLOEXEC, so the standard streams survive an exec.
  const bool ok = null >= 0 && log >= 0 && dup2(null, STDIN_FILENO) >= 0 &&
                  dup2(log, STDOUT_FILENO) >= 0 && dup2(log, STDERR_FILENO) >= 0;
  if (!ok) *error = describe("cannot open the log", log_path);
  if (null >= 0) close(null);
  if (log >= 0) close(log);
  return ok;
}

}  // namespace certsvc
