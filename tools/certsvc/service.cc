#include "service.h"

#include <errno.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cert_enable.h"
#include "cert_msg.h"
#include "cert_msg_wire.h"

namespace certsvc {

namespace {

// What one read takes from a client at most: the buffer a request grows by.
constexpr size_t kReadChunk = 64 * 1024;
// How long the listener rests when the process is out of descriptors.
constexpr guint kAcceptPauseMs = 100;

bool peer_uid(int fd, uid_t *uid) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  *uid = cred.uid;
  return true;
}

bool uid_allowed(uid_t uid, const ServiceConfig &config) {
  if (uid == 0 || uid == getuid()) return true;
  return std::find(config.allowed_uids.begin(), config.allowed_uids.end(), uid) !=
         config.allowed_uids.end();
}

// True when the client has closed its end (or the connection broke): its
// answer would reach no one.
bool client_hung_up(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Applies every op, also after one has failed; gives the number that failed.
unsigned apply(const cert_msg_wire::RequestView &request) {
  unsigned failed = 0;
  std::string id;
  std::string path;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    id.assign(op.id);
    path.assign(op.path);
    const int result =
        op.enable ? cert_enable(id.c_str(), path.c_str()) : cert_disable(id.c_str(), path.c_str());
    if (result != 0) ++failed;
  });
  return failed;
}

}  // namespace

// One client: one request read in pieces as it arrives, applied, answered.
class Connection {
 public:
  Connection(Service *service, int fd, uid_t uid)
      : service_(service), fd_(fd), uid_(uid), reader_(cert_msg_wire::Frame::kRequest) {
    watch(G_IO_IN);
    timer_ = g_timeout_source_new(static_cast<guint>(service_->config().timeout_ms));
    g_source_set_callback(timer_, on_timeout, this, nullptr);
    g_source_attach(timer_, service_->context());
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() {
    unwatch();
    g_source_destroy(timer_);
    g_source_unref(timer_);
    close(fd_);
  }

 private:
  void watch(int condition) {
    io_ = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(io_, G_SOURCE_FUNC(on_io), this, nullptr);
    g_source_attach(io_, service_->context());
  }

  void unwatch() {
    g_source_destroy(io_);
    g_source_unref(io_);
  }

  static gboolean on_io(gint, GIOCondition, gpointer self) {
    Connection *connection = static_cast<Connection *>(self);
    if (!(connection->reply_.empty() ? connection->read_some() : connection->write_some()))
      connection->service_->close_connection(connection);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer self) {
    Connection *connection = static_cast<Connection *>(self);
    connection->log("dropped, the exchange was not over within %d ms",
                    connection->service_->config().timeout_ms);
    connection->service_->close_connection(connection);
    return G_SOURCE_CONTINUE;
  }

  // One line of the verbose log, about this client.
  __attribute__((format(printf, 2, 3))) void log(const char *format, ...) const {
    if (!service_->config().verbose) return;
    printf("certsvc: uid %u: ", static_cast<unsigned>(uid_));
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
  }

  // false when the connection is to close.
  bool read_some() {
    static char buffer[kReadChunk];
    const size_t wanted = reader_.wanted(sizeof buffer);
    const ssize_t n = recv(fd_, buffer, wanted, 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) {
      if (received_ > 0) log("refused, the client hung up before its request was complete");
      return false;
    }
    received_ += static_cast<size_t>(n);
    reader_.take(buffer, static_cast<size_t>(n));
    switch (reader_.state()) {
      case cert_msg_wire::FrameReader::State::kHeader:
      case cert_msg_wire::FrameReader::State::kPayload:
        return true;
      case cert_msg_wire::FrameReader::State::kBadMagic:
        log("refused, not a request frame");
        return false;
      case cert_msg_wire::FrameReader::State::kBadVersion:
        // Always said: a client of another version fails every request.
        fprintf(stderr,
                "certsvc: uid %u: refused a request of protocol version %u; this service "
                "speaks version %u\n",
                static_cast<unsigned>(uid_), reader_.version(), cert_msg_wire::kProtocolVersion);
        return false;
      case cert_msg_wire::FrameReader::State::kBadLength:
        log("refused, a request payload of %u bytes (from %zu to %u)", reader_.payload_length(),
            cert_msg_wire::kRequestFixedSize, cert_msg_wire::kMaxRequestPayload);
        return false;
      case cert_msg_wire::FrameReader::State::kComplete:
        break;
    }
    reply_ = cert_msg_wire::encode_reply(handle_request() ? 1 : 0);
    // The request's bytes go at once: only the reply is left to keep.
    reader_ = cert_msg_wire::FrameReader(cert_msg_wire::Frame::kRequest);
    unwatch();
    watch(G_IO_OUT);
    return write_some();
  }

  // Applies the complete request unless its client gave up; true when every
  // op of it was applied.
  bool handle_request() {
    cert_msg_wire::RequestView request;
    if (!request.parse(reader_.payload())) {
      log("refused, malformed request");
      return false;
    }
    if (request.type() != CERT_MSG_TYPE_CERT_SET) {
      log("%u ops: refused, request type %u is not a certificate set change", request.count(),
          request.type());
      return false;
    }
    // The client waits a little beyond its deadline, so a request that
    // starts before the deadline is answered in time; one that would start
    // later is not applied at all, since its client reports a failure.
    const uint64_t now = static_cast<uint64_t>(g_get_monotonic_time());
    if (now >= request.deadline_us()) {
      log("%u ops: refused, its client stopped waiting %" G_GUINT64_FORMAT " ms ago",
          request.count(), (now - request.deadline_us()) / 1000);
      return false;
    }
    if (client_hung_up(fd_)) {
      log("%u ops: refused, its client hung up", request.count());
      return false;
    }
    const unsigned failed = apply(request);
    if (failed == 0)
      log("%u ops: applied", request.count());
    else
      log("%u ops: refused, %u of them failed (the others were applied)", request.count(), failed);
    return failed == 0;
  }

  // false when the connection is to close: the reply is out, or cannot go.
  bool write_some() {
    const ssize_t n = send(fd_, reply_.data() + written_, reply_.size() - written_, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    written_ += static_cast<size_t>(n);
    return written_ < reply_.size();
  }

  Service *service_;
  int fd_;
  uid_t uid_;
  cert_msg_wire::FrameReader reader_;
  std::string reply_;
  size_t received_ = 0;
  size_t written_ = 0;
  GSource *io_ = nullptr;
  GSource *timer_;
};

Service::Service(int listen_fd, int stop_fd, const ServiceConfig &config)
    : config_(config),
      listen_fd_(listen_fd),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  watch_listener();
  stop_source_ = g_unix_fd_source_new(stop_fd, G_IO_IN);
  g_source_set_callback(stop_source_, G_SOURCE_FUNC(on_stop), this, nullptr);
  g_source_attach(stop_source_, context_);
}

Service::~Service() {
  for (Connection *connection : connections_) delete connection;
  for (GSource *source : {listen_source_, stop_source_, pause_source_}) {
    if (source == nullptr) continue;
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Service::run() { g_main_loop_run(loop_); }

void Service::close_connection(Connection *connection) {
  connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
  delete connection;
}

void Service::watch_listener() {
  listen_source_ = g_unix_fd_source_new(listen_fd_, G_IO_IN);
  g_source_set_callback(listen_source_, G_SOURCE_FUNC(on_listen_ready), this, nullptr);
  g_source_attach(listen_source_, context_);
}

gboolean Service::on_listen_ready(gint, GIOCondition, gpointer self) {
  static_cast<Service *>(self)->accept_clients();
  return G_SOURCE_CONTINUE;
}

gboolean Service::on_stop(gint, GIOCondition, gpointer self) {
  g_main_loop_quit(static_cast<Service *>(self)->loop_);
  return G_SOURCE_CONTINUE;
}

gboolean Service::on_accept_pause_over(gpointer self) {
  Service *service = static_cast<Service *>(self);
  g_source_unref(service->pause_source_);
  service->pause_source_ = nullptr;
  service->watch_listener();
  return G_SOURCE_REMOVE;
}

void Service::accept_clients() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The client stays in the backlog; the listener rests instead of
        // spinning on a socket that stays readable.
        fprintf(stderr, "certsvc: cannot accept a client: %s\n", g_strerror(errno));
        g_source_destroy(listen_source_);
        g_source_unref(listen_source_);
        listen_source_ = nullptr;
        pause_source_ = g_timeout_source_new(kAcceptPauseMs);
        g_source_set_callback(pause_source_, on_accept_pause_over, this, nullptr);
        g_source_attach(pause_source_, context_);
      }
      return;
    }
    uid_t uid = 0;
    if (!peer_uid(fd, &uid) || !uid_allowed(uid, config_)) {
      if (config_.verbose) printf("certsvc: refused a client with uid %u\n", uid);
      close(fd);
      continue;
    }
    if (connections_.size() >= config_.max_clients) {
      fprintf(stderr,
              "certsvc: refused a client with uid %u: %zu clients are connected, the most that "
              "--max-clients allows\n",
              uid, connections_.size());
      close(fd);
      continue;
    }
    connections_.push_back(new Connection(this, fd, uid));
  }
}

}  // namespace certsvc
