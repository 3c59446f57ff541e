// The files that a running certsvc keeps beside its socket: the lock that
// makes it the socket's one service, and the pid file and log of a detached
// one.
#ifndef ROZEDUZARI_CERTSVC_SERVICE_FILES_H
#define ROZEDUZARI_CERTSVC_SERVICE_FILES_H

#include <string>

namespace certsvc {

// socket_path with its ".sock" ending (if any) replaced by suffix, e.g.
// certsvc.sock -> certsvc.lock.
std::string file_beside(const std::string &socket_path, const char *suffix);

// An exclusive flock on a lock file, held until the object goes (or the
// process ends); the file itself stays.
class ServiceLock {
 public:
  ServiceLock() = default;
  ServiceLock(const ServiceLock &) = delete;
  ServiceLock &operator=(const ServiceLock &) = delete;
  ~ServiceLock();
  // false with *error set when another process holds it, or it cannot be
  // taken.
  bool take(const std::string &path, std::string *error);

 private:
  int fd_ = -1;
};

// Writes this process's pid to path; removes it when the object goes.
class PidFile {
 public:
  PidFile() = default;
  PidFile(const PidFile &) = delete;
  PidFile &operator=(const PidFile &) = delete;
  ~PidFile();
  bool write(const std::string &path, std::string *error);

 private:
  std::string path_;
};

// Points standard input at /dev/null and standard output and error at the
// end of log_path, so that a detached service keeps nothing of the
// terminal that started it.
bool redirect_to_log(const std::string &log_path, std::string *error);

}  // namespace certsvc

#endif
