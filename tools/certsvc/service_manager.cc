/*
 * Accepts a listening socket passed in at start and reports state through sd_notify. Without
 * libsystemd the same functions are stubs, so callers need no conditional code.
 */
#include "service_manager.h"

#include <fcntl.h>
#include <sys/socket.h>

#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace certsvc {

#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD

int inherited_listen_socket(std::string *error) {
  // The variables are unset, so that nothing this process starts takes the
  // socket for its own.
  const int count = sd_listen_fds(1);
  if (count == 0) return -1;
  if (count < 0) {
    *error = "cannot read the sockets handed over by the service manager";
    return -2;
  }
  // Descriptors start at SD_LISTEN_FDS_START, so with a count of 1 that is the only one to check;
  // the null path accepts any socket address.
  if (count != 1 || sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
    *error = "the service manager must hand over exactly one listening Unix stream socket";
    return -2;
  }
  const int fd = SD_LISTEN_FDS_START;
  // The existing flags are read first because F_SETFL replaces them all.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    *error = "cannot make the handed-over socket non-blocking";
    return -2;
  }
  return fd;
}

void notify_ready() { sd_notify(0, "READY=1"); }
void notify_stopping() { sd_notify(0, "STOPPING=1"); }

#else

int inherited_listen_socket(std::string *) { return -1; }
void notify_ready() {}
void notify_stopping() {}

#endif

}  // namespace certsvc
