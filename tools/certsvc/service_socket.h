// The listening socket of the certificate service.
#ifndef ROZEDUZARI_CERTSVC_SERVICE_SOCKET_H
#define ROZEDUZARI_CERTSVC_SERVICE_SOCKET_H

#include <sys/types.h>
#include <time.h>

#include <string>

namespace certsvc {

class ServiceSocket {
 public:
  ServiceSocket() = default;
  ServiceSocket(const ServiceSocket &) = delete;
  ServiceSocket &operator=(const ServiceSocket &) = delete;
  // Closes the socket and removes its file, unless another file has taken
  // its place since (another inode, or the same inode made anew).
  ~ServiceSocket();

  // Listens on path, a socket file of the given mode and group (gid -1:
  // the process's). A stale socket file is replaced; any other file, or a
  // socket that a running service answers on, is left alone and refused.
  // false with *error set on failure.
  bool listen_on(const std::string &path, mode_t mode, gid_t gid, std::string *error);
  // Takes a listening socket that the service manager made and owns: it is
  // closed, its file is left in place.
  void adopt(int fd);
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  timespec ctime_ = {};
  bool owns_file_ = false;
};

}  // namespace certsvc

#endif
