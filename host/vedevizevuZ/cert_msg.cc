// Requests to the certificate service over its Unix stream socket, in the
// frames of cert_msg_wire.h. A handle is a Message whose first member is the
// public cert_msg, so the chain of first members in cert_msg.h leads from a
// reply to the result parameter of its one operation.
#include "cert_msg.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cert_msg_reason.h"
#include "cert_msg_wire.h"
#include "fault_plan.h"
#include "host_export.h"
#ifdef ROZEDUZARI_TEST_CONTROLS
#include "vedevizevuZ_control.h"
#endif

struct cert_prm {
  int value;
};

static_assert(
    CERT_MSG_REASON_NOT_APPLIED == static_cast<int>(cert_msg_wire::Reason::kNotApplied) &&
        CERT_MSG_REASON_TIME_UP == static_cast<int>(cert_msg_wire::Reason::kTimeUp) &&
        CERT_MSG_REASON_NOT_PERMITTED == static_cast<int>(cert_msg_wire::Reason::kNotPermitted) &&
        CERT_MSG_REASON_OVER_LIMIT == static_cast<int>(cert_msg_wire::Reason::kOverLimit) &&
        CERT_MSG_REASON_MALFORMED == static_cast<int>(cert_msg_wire::Reason::kMalformed) &&
        CERT_MSG_REASON_CONFLICT == static_cast<int>(cert_msg_wire::Reason::kConflict) &&
        CERT_MSG_REASON_TIME_RAN_OUT == static_cast<int>(cert_msg_wire::Reason::kTimeRanOut) &&
        CERT_MSG_REASON_NOT_RECORDED == static_cast<int>(cert_msg_wire::Reason::kNotRecorded) &&
        CERT_MSG_REASON_NOT_SYNCED == static_cast<int>(cert_msg_wire::Reason::kNotSynced),
    "the reasons of the C header are the wire's");

namespace {

constexpr guint64 kDefaultTimeoutMs = 10000;
constexpr guint64 kMaxTimeoutMs = 24 * 60 * 60 * 1000;
// How long a client waits for the answer beyond the deadline that its
// request carries. The service starts no request after its deadline, so an
// answer that does not come by then means that nothing was applied, as long
// as applying takes less than this (100,000 ops take about a second).
constexpr gint64 kGraceUs = 5 * G_USEC_PER_SEC;
// Wait before trying again to connect when the service's backlog is full.
constexpr int kConnectRetryMs = 10;

struct QueuedOp {
  cert_msg_op pub;
  cert_prm prm;
  cert_msg_wire::Op op;
#ifdef ROZEDUZARI_TEST_CONTROLS
  cert_msg_control_op view;  // points into op
#endif
};

struct Contents {
  int type = 0;
  std::deque<QueuedOp> ops;  // never moves an element, so pub and view stay put
};

// Standard layout, so that a cert_msg * is a Message *.
struct Message {
  cert_msg pub;
  cert_msg_body body;
  cert_msg_op_list list;
  Contents *contents;
  int reason;  // of a reply: why the service did not apply the request
};

Message *message_of(const cert_msg *msg) {
  return reinterpret_cast<Message *>(const_cast<cert_msg *>(msg));
}

Message *new_message(int type) {
  Message *m = new Message();
  m->contents = new Contents();
  m->contents->type = type;
  m->pub.body = &m->body;
  m->body.ops = &m->list;
  m->list.first = nullptr;
  return m;
}

// A request's operations carry no result: their parameter reads as 0.
void append_op(Message *m, const char *id, int enable, const char *path, int result) {
  QueuedOp &q = m->contents->ops.emplace_back();
  q.prm.value = result;
  q.pub.result = &q.prm;
  q.op.id = id;
  q.op.enable = enable;
  q.op.path = path;
#ifdef ROZEDUZARI_TEST_CONTROLS
  q.view = {q.op.id.c_str(), enable, q.op.path.c_str()};
#endif
  if (m->list.first == nullptr) m->list.first = &q.pub;
}

#ifdef ROZEDUZARI_TEST_CONTROLS
struct SentOp {
  explicit SentOp(const cert_msg_wire::Op &op) : id(op.id), path(op.path) {
    view = {id.c_str(), op.enable, path.c_str()};
  }
  SentOp(const SentOp &) = delete;
  SentOp &operator=(const SentOp &) = delete;

  std::string id;
  std::string path;
  cert_msg_control_op view;
};

struct Control {
  std::mutex mutex;
  cert_msg_control_handler handler = nullptr;
  void *user_data = nullptr;
  // Kept only while a test has armed it: a production process records
  // nothing, so that its memory does not grow with its requests.
  std::atomic<bool> recording{false};
  std::deque<SentOp> sent;
};

Control &control() {
  static Control c;
  return c;
}

void record_sent(const Message *req) {
  if (!control().recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(control().mutex);
  for (const QueuedOp &q : req->contents->ops) control().sent.emplace_back(q.op);
}

// A test's in-process answer to req, when it has set a handler: fills
// *result and *reason and returns true.
bool answered_in_process(const Message *req, int *result, uint32_t *reason) {
  cert_msg_control_handler handler;
  void *user_data;
  {
    std::lock_guard<std::mutex> guard(control().mutex);
    handler = control().handler;
    user_data = control().user_data;
  }
  if (handler == nullptr) return false;
  std::vector<cert_msg_control_op> views;
  for (const QueuedOp &q : req->contents->ops) views.push_back(q.view);
  *result = handler(views.data(), views.size(), user_data);
  *reason = static_cast<uint32_t>(*result == 1 ? cert_msg_wire::Reason::kNone
                                               : cert_msg_wire::Reason::kNotApplied);
  return true;
}
#else
void record_sent(const Message *) {}
bool answered_in_process(const Message *, int *, uint32_t *) { return false; }
#endif

// The time at which the service is to drop the request: now plus the
// client's timeout, on CLOCK_MONOTONIC (GLib's monotonic clock on Linux),
// which every process of the machine shares.
gint64 deadline_from_now() {
  guint64 ms = kDefaultTimeoutMs;
  const char *text = getenv("VEDEVIZEVUZ_TIMEOUT_MS");
  if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, kMaxTimeoutMs, &ms, nullptr))
    ms = kDefaultTimeoutMs;
  return g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
}

// Milliseconds left until deadline, rounded up; 0 once it has passed.
int ms_left(gint64 deadline) {
  const gint64 left = deadline - g_get_monotonic_time();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// One request and its reply on a non-blocking socket, moved on step by step
// by whoever waits for the socket.
class Exchange {
 public:
  explicit Exchange(std::string frame) : frame_(std::move(frame)) {}
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;
  ~Exchange() {
    if (fd_ >= 0) close(fd_);
  }

  // false when the service cannot be reached.
  bool start(const std::string &socket_path) {
    if (socket_path.size() >= sizeof address_.sun_path) return false;
    address_.sun_family = AF_UNIX;
    memcpy(address_.sun_path, socket_path.c_str(), socket_path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    try_connect();
    return state_ != kFailed;
  }

  int fd() const { return fd_; }
  // What to wait for before the next step; 0: wait kConnectRetryMs.
  short events() const {
    switch (state_) {
      case kConnecting:
      case kWriting:
        return POLLOUT;
      case kReading:
        return POLLIN;
      case kConnectRetry:
      case kDone:
      case kFailed:
        return 0;
    }
    return 0;
  }
  bool finished() const { return state_ == kDone || state_ == kFailed; }
  // Whether the exchange ended because the socket's server is not one the
  // client trusts; its credentials in *uid and *pid.
  bool untrusted(unsigned *uid, int *pid) const {
    *uid = peer_uid_;
    *pid = peer_pid_;
    return untrusted_;
  }
  bool answered() const { return state_ == kDone; }
  void fail() { state_ = kFailed; }
  int result(uint32_t *reason) const {
    return cert_msg_wire::decode_reply(reply_ + cert_msg_wire::kHeaderSize, reason);
  }
  // The request's bytes are no longer needed once written.
  void drop_frame() { std::string().swap(frame_); }

  void advance() {
    switch (state_) {
      case kConnectRetry:
        try_connect();
        break;
      case kConnecting: {
        int error = 0;
        socklen_t length = sizeof error;
        const bool ok = getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
        state_ = ok && error == 0 ? kWriting : ok && error == EINPROGRESS ? kConnecting : kFailed;
        if (state_ == kWriting) check_server();
        break;
      }
      case kWriting:
        write_some();
        break;
      case kReading:
        read_some();
        break;
      case kDone:
      case kFailed:
        break;
    }
  }

 private:
  enum State { kConnectRetry, kConnecting, kWriting, kReading, kDone, kFailed };
  static constexpr size_t kReplySize =
      cert_msg_wire::kHeaderSize + cert_msg_wire::kReplyPayloadSize;

  static bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
  }

  // Nothing is sent to a server other than root, the service's user or the
  // client's own uid (a user's own service): anyone who could put a socket
  // at the path could otherwise answer "applied" for a change it never
  // made. The credentials are those of the process that listened.
  void check_server() {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
      state_ = kFailed;
      return;
    }
    peer_uid_ = cred.uid;
    peer_pid_ = cred.pid;
    if (cred.uid == 0 || cred.uid == cert_msg_wire::service_uid() || cred.uid == geteuid()) return;
    untrusted_ = true;
    state_ = kFailed;
  }

  void try_connect() {
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&address_), sizeof address_) == 0) {
      state_ = kWriting;
      check_server();
    } else if (errno == EINPROGRESS) {
      state_ = kConnecting;
    } else {
      state_ = errno == EAGAIN ? kConnectRetry : kFailed;
    }
  }

  void write_some() {
    const ssize_t n = send(fd_, frame_.data() + written_, frame_.size() - written_, MSG_NOSIGNAL);
    if (n < 0) {
      if (!transient(errno)) state_ = kFailed;
      return;
    }
    written_ += static_cast<size_t>(n);
    if (written_ == frame_.size()) {
      state_ = kReading;
      drop_frame();
    }
  }

  // Reads no more than one reply; a header that announces anything else ends
  // the exchange.
  void read_some() {
    const ssize_t n = recv(fd_, reply_ + received_, kReplySize - received_, 0);
    if (n == 0 || (n < 0 && !transient(errno))) {
      state_ = kFailed;
      return;
    }
    if (n < 0) return;
    const bool had_header = received_ >= cert_msg_wire::kHeaderSize;
    received_ += static_cast<size_t>(n);
    uint32_t version = 0;
    uint32_t length = 0;
    if (!had_header && received_ >= cert_msg_wire::kHeaderSize &&
        cert_msg_wire::decode_header(reply_, cert_msg_wire::Frame::kReply, &version, &length) !=
            cert_msg_wire::HeaderCheck::kOk) {
      state_ = kFailed;
      return;
    }
    if (received_ == kReplySize) state_ = kDone;
  }

  std::string frame_;
  sockaddr_un address_{};
  int fd_ = -1;
  State state_ = kFailed;
  size_t written_ = 0;
  unsigned char reply_[kReplySize] = {};
  size_t received_ = 0;
  bool untrusted_ = false;
  unsigned peer_uid_ = 0;
  int peer_pid_ = 0;
};

void wait_with_poll(Exchange *exchange, gint64 deadline) {
  while (!exchange->finished()) {
    const int left = ms_left(deadline);
    if (left == 0) {
      exchange->fail();
      return;
    }
    pollfd p = {exchange->fd(), exchange->events(), 0};
    if (p.events == 0)
      poll(nullptr, 0, std::min(left, kConnectRetryMs));
    else if (poll(&p, 1, left) < 0 && errno != EINTR)
      exchange->fail();
    exchange->advance();
  }
}

struct MainloopWait {
  bool ready = false;
  bool expired = false;
};

gboolean on_ready(gpointer data) {
  static_cast<MainloopWait *>(data)->ready = true;
  return G_SOURCE_REMOVE;
}

gboolean on_fd_ready(gint, GIOCondition, gpointer data) { return on_ready(data); }

gboolean on_deadline(gpointer data) {
  static_cast<MainloopWait *>(data)->expired = true;
  return G_SOURCE_REMOVE;
}

// As wait_with_poll, but the waiting is done by the thread-default main
// context, so that its other sources keep being dispatched. A context that
// another thread runs (the global default one, for a thread without its
// own) cannot be dispatched here: that thread goes on running it, and this
// one waits with poll. Held for the whole wait, so that no other thread's
// iteration dispatches this one's sources and leaves it asleep.
void wait_in_mainloop(Exchange *exchange, gint64 deadline) {
  GMainContext *context = g_main_context_ref_thread_default();
  if (!g_main_context_acquire(context)) {
    g_main_context_unref(context);
    wait_with_poll(exchange, deadline);
    return;
  }
  MainloopWait wait;
  GSource *timeout = g_timeout_source_new(static_cast<guint>(ms_left(deadline)));
  g_source_set_callback(timeout, on_deadline, &wait, nullptr);
  g_source_attach(timeout, context);
  while (!exchange->finished() && !wait.expired) {
    GSource *step;
    if (const short events = exchange->events()) {
      const int condition = (events & POLLIN ? G_IO_IN : G_IO_OUT) | G_IO_ERR | G_IO_HUP;
      step = g_unix_fd_source_new(exchange->fd(), static_cast<GIOCondition>(condition));
      g_source_set_callback(step, G_SOURCE_FUNC(on_fd_ready), &wait, nullptr);
    } else {
      step = g_timeout_source_new(kConnectRetryMs);
      g_source_set_callback(step, on_ready, &wait, nullptr);
    }
    g_source_attach(step, context);
    wait.ready = false;
    while (!wait.ready && !wait.expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(step);
    g_source_unref(step);
    if (!wait.expired) exchange->advance();
  }
  if (!exchange->finished()) exchange->fail();
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_main_context_release(context);
  g_main_context_unref(context);
}

// Sends frame, whose request's deadline is deadline, and fills *result and
// *reason with the service's answer; false when it was not delivered (a
// server that is not trusted is told nothing and logged) or not answered in
// time.
bool exchange_frame(std::string frame, gint64 deadline, bool mainloop, int *result,
                    uint32_t *reason) {
  const std::string socket_path = cert_msg_wire::default_socket_path();
  Exchange exchange(std::move(frame));
  if (exchange.start(socket_path)) {
    if (mainloop)
      wait_in_mainloop(&exchange, deadline + kGraceUs);
    else
      wait_with_poll(&exchange, deadline + kGraceUs);
  }
  unsigned uid = 0;
  int pid = 0;
  if (exchange.untrusted(&uid, &pid)) {
    g_log(nullptr, G_LOG_LEVEL_WARNING,
          "Request not sent: the socket %s is served by uid %u (pid %d), which is neither root "
          "nor the certificate service's user",
          socket_path.c_str(), uid, pid);
    *reason = CERT_MSG_REASON_UNTRUSTED_SERVICE;
    return false;
  }
  if (!exchange.answered()) return false;
  *result = exchange.result(reason);
  // A refusal is the service's word on the request itself: the client says
  // so, since its caller reports only that the request was not applied.
  const auto why = static_cast<cert_msg_wire::Reason>(*reason);
  if (why == cert_msg_wire::Reason::kNotPermitted || why == cert_msg_wire::Reason::kOverLimit ||
      why == cert_msg_wire::Reason::kMalformed)
    g_log(nullptr, G_LOG_LEVEL_WARNING, "The certificate service refused the request: %s",
          cert_msg_wire::reason_text(*reason));
  return true;
}

// Delivers req and fills *result and *reason with the service's answer;
// false when it was not delivered or not answered in time.
bool deliver(const Message *req, bool mainloop, int *result, uint32_t *reason) {
  size_t size = cert_msg_wire::kRequestFixedSize;
  for (const QueuedOp &q : req->contents->ops) size += cert_msg_wire::op_size(q.op);
  if (size > cert_msg_wire::kMaxRequestPayload) {
    g_log(nullptr, G_LOG_LEVEL_WARNING,
          "Request of %" G_GSIZE_FORMAT " bytes not sent: the certificate service takes at most %u",
          size, cert_msg_wire::kMaxRequestPayload);
    return false;
  }
  if (answered_in_process(req, result, reason)) return true;
  const gint64 deadline = deadline_from_now();
  std::string frame;
  cert_msg_wire::begin_request(&frame, static_cast<uint32_t>(req->contents->type),
                               static_cast<uint64_t>(deadline),
                               static_cast<uint32_t>(req->contents->ops.size()), size);
  for (const QueuedOp &q : req->contents->ops) cert_msg_wire::append_op(&frame, q.op);
  return exchange_frame(std::move(frame), deadline, mainloop, result, reason);
}

// Per thread, in GLib's thread-private slot: a C++ thread_local would make
// the library need the dynamic loader's TLS entry points.
GPrivate last_reason = G_PRIVATE_INIT(nullptr);

int send_request(cert_msg **reply, cert_msg *req, bool mainloop) {
  g_private_set(&last_reason, GINT_TO_POINTER(0));
  if (reply == nullptr || req == nullptr) return 1;
  const Message *request = message_of(req);
  int result = 0;
  uint32_t reason = 0;
  if (!deliver(request, mainloop, &result, &reason)) {
    g_private_set(&last_reason, GINT_TO_POINTER(static_cast<int>(reason)));
    return 1;
  }
  g_private_set(&last_reason, GINT_TO_POINTER(static_cast<int>(reason)));
  record_sent(request);
  Message *answer = new_message(request->contents->type);
  answer->reason = static_cast<int>(reason);
  append_op(answer, "", 0, "", result);
  *reply = &answer->pub;
  return 0;
}

}  // namespace

extern "C" {

HOST_EXPORT int cert_msg_init(cert_msg **req, int type) {
  if (HOST_FAILS("cert_msg_init")) return 1;
  if (req == nullptr) return 1;
  *req = &new_message(type)->pub;
  return 0;
}

HOST_EXPORT int cert_msg_add_op(cert_msg *req, int id_tag, const char *id, int enable_tag,
                                int enable, int path_tag, const char *path) {
  if (HOST_FAILS("cert_msg_add_op")) return 1;
  if (req == nullptr || id_tag != CERT_MSG_PRM_ID || enable_tag != CERT_MSG_PRM_ENABLE ||
      path_tag != CERT_MSG_PRM_PATH || id == nullptr || path == nullptr ||
      (enable != 0 && enable != 1))
    return 1;
  Message *m = message_of(req);
  if (m->contents->ops.size() >= cert_msg_wire::kMaxOps) return 1;
  append_op(m, id, enable, path, 0);
  return 0;
}

HOST_EXPORT int cert_msg_no_ops(const cert_msg *req) {
  return req == nullptr ? 0 : static_cast<int>(message_of(req)->contents->ops.size());
}

HOST_EXPORT int cert_msg_send_req(cert_msg **reply, cert_msg *req) {
  if (HOST_FAILS("cert_msg_send_req")) return 1;
  return send_request(reply, req, false);
}

HOST_EXPORT int cert_msg_send_req_mainloop(cert_msg **reply, cert_msg *req) {
  if (HOST_FAILS("cert_msg_send_req_mainloop")) return 1;
  return send_request(reply, req, true);
}

HOST_EXPORT void cert_msg_destroy(cert_msg *msg) {
  if (msg == nullptr) return;
  Message *m = message_of(msg);
  delete m->contents;
  delete m;
}

HOST_EXPORT int cert_prm_get_int(const cert_prm *prm) { return prm == nullptr ? 0 : prm->value; }

HOST_EXPORT int cert_msg_reply_reason(const cert_msg *reply) {
  return reply == nullptr ? 0 : message_of(reply)->reason;
}

HOST_EXPORT int cert_msg_last_reason(void) { return GPOINTER_TO_INT(g_private_get(&last_reason)); }

HOST_EXPORT const char *cert_msg_reason_text(int reason) {
  if (reason == CERT_MSG_REASON_UNTRUSTED_SERVICE)
    return "the service's socket is served by a process that is neither root nor the "
           "certificate service's user";
  return cert_msg_wire::reason_text(static_cast<uint32_t>(reason));
}

HOST_EXPORT int cert_msg_send_registry_change(const char *body, size_t length, int *result) {
  g_private_set(&last_reason, GINT_TO_POINTER(0));
  if (body == nullptr || result == nullptr) return 1;
  const gint64 deadline = deadline_from_now();
  std::string frame;
  if (!cert_msg_wire::frame_change(static_cast<uint64_t>(deadline), std::string_view(body, length),
                                   &frame))
    return 1;
  int answer = 0;
  uint32_t reason = 0;
  const bool answered = exchange_frame(std::move(frame), deadline, false, &answer, &reason);
  g_private_set(&last_reason, GINT_TO_POINTER(static_cast<int>(reason)));
  if (!answered) return 1;
  *result = answer;
  return 0;
}

#ifdef ROZEDUZARI_TEST_CONTROLS
HOST_EXPORT void cert_msg_control_reset(void) {
  host::fault_plan().reset();
  std::lock_guard<std::mutex> guard(control().mutex);
  control().handler = nullptr;
  control().user_data = nullptr;
  control().recording.store(false, std::memory_order_relaxed);
  control().sent.clear();
}

HOST_EXPORT void cert_msg_control_record(int on) {
  control().recording.store(on != 0, std::memory_order_relaxed);
}

HOST_EXPORT void cert_msg_control_fail(const char *function, int nth) {
  host::fault_plan().arm(function, nth);
}

HOST_EXPORT int cert_msg_control_calls(const char *function) {
  return host::fault_plan().calls(function);
}

HOST_EXPORT void cert_msg_control_set_handler(cert_msg_control_handler handler, void *user_data) {
  std::lock_guard<std::mutex> guard(control().mutex);
  control().handler = handler;
  control().user_data = user_data;
}

HOST_EXPORT size_t cert_msg_control_sent_count(void) {
  std::lock_guard<std::mutex> guard(control().mutex);
  return control().sent.size();
}

HOST_EXPORT const cert_msg_control_op *cert_msg_control_sent(size_t i) {
  std::lock_guard<std::mutex> guard(control().mutex);
  return i < control().sent.size() ? &control().sent[i].view : nullptr;
}

HOST_EXPORT const cert_msg_control_op *cert_msg_control_queued(const cert_msg *req, size_t i) {
  if (req == nullptr) return nullptr;
  const Contents *contents = message_of(req)->contents;
  return i < contents->ops.size() ? &contents->ops[i].view : nullptr;
}
#endif

}  // extern "C"
