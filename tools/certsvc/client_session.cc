/*
 * Serves one connected client from start to end: checks who it is, reads one framed request,
 * applies its operations and writes one reply. serve_client() drives these steps in that order,
 * and Connection does all socket I/O under a single deadline. Each wait also watches the stop
 * descriptor, so a stop interrupts reading or writing, but not the operations while they are
 * applied.
 */
#include "client_session.h"

#include <errno.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cert_enable.h"
#include "cert_msg.h"
#include "cert_msg_wire.h"

namespace certsvc {
namespace {

// kStop means that the stop descriptor became ready; a timeout, a closed connection and a socket
// error are all kFailed.
enum class Io { kDone, kFailed, kStop };

// Owns the client's descriptor and closes it when destroyed, hence no copies: a second owner would
// close the same number twice.
class Connection {
 public:
  // The deadline is fixed here in microseconds and not renewed by progress, so a client that sends
  // a byte at a time gains nothing. The product is 64 bits wide because 3000000 ms times 1000 no
  // longer fits an int.
  Connection(int fd, int stop_fd, int timeout_ms)
      : fd_(fd), stop_fd_(stop_fd), deadline_(g_get_monotonic_time() + gint64{timeout_ms} * 1000) {}
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() { close(fd_); }

  int fd() const { return fd_; }

  Io read_exactly(void *buffer, size_t size) {
    char *p = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
      if (const Io waited = wait_for(POLLIN); waited != Io::kDone) return waited;
      const ssize_t n = recv(fd_, p + done, size - done, 0);
      // The peer closed its side before the whole frame came.
      if (n == 0) return Io::kFailed;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::kFailed;
      if (n > 0) done += static_cast<size_t>(n);
    }
    return Io::kDone;
  }

  Io write_all(const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
      if (const Io waited = wait_for(POLLOUT); waited != Io::kDone) return waited;
      // MSG_NOSIGNAL makes a vanished client an EPIPE error here instead of a SIGPIPE that would
      // end the process.
      const ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::kFailed;
      if (n > 0) done += static_cast<size_t>(n);
    }
    return Io::kDone;
  }

 private:
  // Waits until the client is ready for events, the stop request comes, or
  // the session's time is up.
  Io wait_for(short events) {
    for (;;) {
      const gint64 left = deadline_ - g_get_monotonic_time();
      if (left <= 0) return Io::kFailed;
      pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
      // Rounded up to whole milliseconds: with 1 microsecond left, rounding down would give poll a
      // timeout of 0 and spin until the deadline.
      const int n = poll(fds, 2, static_cast<int>(std::min<gint64>((left + 999) / 1000, G_MAXINT)));
      if (n < 0 && errno != EINTR) return Io::kFailed;
      // Looked at before the client, so a stop wins when both are ready. After EINTR both revents
      // are still 0 and the loop waits again with the time that is left.
      if (fds[1].revents != 0) return Io::kStop;
      if (n > 0 && fds[0].revents != 0) return Io::kDone;
    }
  }

  int fd_;
  int stop_fd_;
  gint64 deadline_;
};

// The kernel supplies the uid, not the client. With an empty allowed_uids only root and the
// service's own uid pass.
bool peer_allowed(int fd, const SessionConfig &config, uid_t *uid) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  *uid = cred.uid;
  if (cred.uid == 0 || cred.uid == getuid()) return true;
  return std::find(config.allowed_uids.begin(), config.allowed_uids.end(), cred.uid) !=
         config.allowed_uids.end();
}

// Reads one request frame; false for a malformed or oversized one.
Io read_request(Connection *connection, std::vector<cert_msg_wire::Op> *ops) {
  unsigned char header[cert_msg_wire::kHeaderSize];
  if (const Io io = connection->read_exactly(header, sizeof header); io != Io::kDone) return io;
  uint32_t length = 0;
  // The length counts only once the header has decoded, so the payload is not allocated before
  // that.
  if (!cert_msg_wire::decode_header(header, cert_msg_wire::Frame::kRequest, &length))
    return Io::kFailed;
  std::string payload(length, '\0');
  if (const Io io = connection->read_exactly(payload.data(), length); io != Io::kDone) return io;
  uint32_t type = 0;
  if (!cert_msg_wire::decode_request(payload, &type, ops) || type != CERT_MSG_TYPE_CERT_SET)
    return Io::kFailed;
  return Io::kDone;
}

// Applies every operation, also after one has failed; true when all were.
bool apply(const std::vector<cert_msg_wire::Op> &ops) {
  bool all = true;
  for (const cert_msg_wire::Op &op : ops) {
    // Called outside the && below, so that a failure does not skip the ops after it: results 0,
    // -1, 0 take three calls and give false. An empty list gives true.
    const int result = op.enable ? cert_enable(op.id.c_str(), op.path.c_str())
                                 : cert_disable(op.id.c_str(), op.path.c_str());
    all = all && result == 0;
  }
  return all;
}

}  // namespace

SessionEnd serve_client(int fd, int stop_fd, const SessionConfig &config) {
  // Takes over fd first, so that every return below closes it.
  Connection connection(fd, stop_fd, config.timeout_ms);
  uid_t uid = 0;
  if (!peer_allowed(connection.fd(), config, &uid)) {
    if (config.verbose) printf("certsvc: refused a client with uid %u\n", uid);
    return SessionEnd::kDropped;
  }
  std::vector<cert_msg_wire::Op> ops;
  Io io = read_request(&connection, &ops);
  if (io == Io::kStop) return SessionEnd::kStopRequested;
  if (io == Io::kFailed) {
    if (config.verbose) printf("certsvc: uid %u: malformed or incomplete request\n", uid);
    return SessionEnd::kDropped;
  }
  const int result = apply(ops) ? 1 : 0;
  if (config.verbose) printf("certsvc: uid %u: %zu ops, result %d\n", uid, ops.size(), result);
  io = connection.write_all(cert_msg_wire::encode_reply(result));
  // By now the operations have been applied; a stop or a failed write loses only the reply.
  if (io == Io::kStop) return SessionEnd::kStopRequested;
  return io == Io::kDone ? SessionEnd::kServed : SessionEnd::kDropped;
}

}  // namespace certsvc
