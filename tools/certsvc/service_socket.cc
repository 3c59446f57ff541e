#include "service_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace certsvc {
namespace {

bool make_address(const std::string &path, sockaddr_un *address) {
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a service accepts connections on address.
bool answered(const sockaddr_un &address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string describe(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

ServiceSocket::~ServiceSocket() {
  if (fd_ < 0) return;
  close(fd_);
  struct stat st;
  // An inode number can come again for a file made since: the change time
  // tells this socket's file from another one at the same inode.
  if (owns_file_ && lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ &&
      st.st_ctim.tv_sec == ctime_.tv_sec && st.st_ctim.tv_nsec == ctime_.tv_nsec)
    unlink(path_.c_str());
}

void ServiceSocket::adopt(int fd) {
  fd_ = fd;
  owns_file_ = false;
}

bool ServiceSocket::listen_on(const std::string &path, mode_t mode, gid_t gid, std::string *error) {
  sockaddr_un address;
  if (!make_address(path, &address)) {
    *error = "socket path is empty or too long: " + path;
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    if (answered(address)) {
      *error = "a service is already listening on " + path;
      return false;
    }
    if (unlink(path.c_str()) != 0) {
      *error = describe("cannot remove the stale socket", path);
      return false;
    }
  }
  // The socket is made under a temporary name and renamed into place once it
  // listens, so that whoever sees the file can connect.
  const std::string temporary = path + "." + std::to_string(getpid());
  sockaddr_un temporary_address;
  if (!make_address(temporary, &temporary_address)) {
    *error = "socket path is too long: " + path;
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = describe("cannot create a socket for", path);
    return false;
  }
  if (bind(fd, reinterpret_cast<const sockaddr *>(&temporary_address), sizeof temporary_address) !=
      0) {
    *error = describe("cannot bind", temporary);
    close(fd);
    return false;
  }
  // The group first: a mode that lets the group in takes effect only once
  // the file has its group.
  if (gid != static_cast<gid_t>(-1) && chown(temporary.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    *error = describe("cannot give the socket its group:", temporary);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  if (chmod(temporary.c_str(), mode) != 0 || listen(fd, SOMAXCONN) != 0 ||
      rename(temporary.c_str(), path.c_str()) != 0 || lstat(path.c_str(), &st) != 0) {
    *error = describe("cannot listen on", path);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  path_ = path;
  fd_ = fd;
  owns_file_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  ctime_ = st.st_ctim;
  return true;
}

}  // namespace certsvc
