#include "service.h"

#include <errno.h>
#include <glib-unix.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "cert_msg_wire.h"

namespace certsvc {

namespace {

// What one read takes from a client at most: the buffer a request grows by.
constexpr size_t kReadChunk = 64 * 1024;
// How long the listener rests when the process is out of descriptors.
constexpr guint kAcceptPauseMs = 100;
// A refused connection of one kind is logged at most this often.
constexpr gint64 kRefusalLineUs = G_USEC_PER_SEC;
// After a request of this many ops or more, the heap's free pages go back
// to the system: its audit records and results are many small blocks, whose
// pages glibc keeps in the heap once they are free.
constexpr uint32_t kTrimAfterOps = 1024;

// Keys of the refusal throttles: a refused connection by its kind, a
// refused request by its kind and its peer's uid.
uint64_t connection_key(Refusal refusal) {
  return uint64_t{1} << 63 | static_cast<uint64_t>(refusal);
}
uint64_t request_key(Refusal refusal, uid_t uid) {
  return static_cast<uint64_t>(refusal) << 32 | uid;
}

void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
// One turn of the requests being applied: each gets a slice of it, and no
// slice is shorter than the least. A request on a set of its own thus waits
// one turn at most for the others (besides the syncs of theirs that end in
// that turn).
constexpr uint64_t kTurnUs = 20000;
constexpr uint64_t kLeastSliceUs = 2000;
// How soon a request whose set directory another process holds locked
// tries again.
constexpr guint kLockRetryMs = 2;

bool peer_credentials(int fd, Peer *peer) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  peer->uid = cred.uid;
  peer->pid = cred.pid;
  return true;
}

// True when the client has closed its socket (or the connection broke): its
// answer would reach no one. A client that has only shut down its sending
// side still reads, and is answered.
bool client_hung_up(int fd) {
  pollfd p = {fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// One client: one request read in pieces as it arrives, applied, answered;
// whatever it sends after its request is read and dropped until it closes.
class Connection {
 public:
  Connection(Service *service, int fd, const Peer &peer)
      : service_(service), fd_(fd), peer_(peer), reader_(cert_msg_wire::Frame::kRequest) {
    watch(G_IO_IN);
    timer_ = attach_source(g_timeout_source_new(static_cast<guint>(service_->config().timeout_ms)),
                           service_->context(), on_timeout, this);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() {
    io_.reset();
    timer_.reset();
    release_held();
    close(fd_);
  }

  uid_t uid() const { return peer_.uid; }

 private:
  enum class Stage { kReading, kApplying, kWriting, kDraining };

  void watch(int condition) {
    io_ = attach_source(
        g_unix_fd_source_new(fd_, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR)),
        service_->context(), G_SOURCE_FUNC(on_io), this);
  }

  static gboolean on_io(gint, GIOCondition, gpointer self) {
    Connection *connection = static_cast<Connection *>(self);
    bool open = false;
    switch (connection->stage_) {
      case Stage::kReading:
        open = connection->read_some();
        break;
      case Stage::kWriting:
        open = connection->write_some();
        break;
      case Stage::kDraining:
        open = connection->drain();
        break;
      case Stage::kApplying:
        break;
    }
    if (!open) connection->service_->close_connection(connection);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer self) {
    Connection *connection = static_cast<Connection *>(self);
    // A request being applied keeps its connection: its transaction ends
    // by its client's own deadline, and an applied request is always
    // answered, so that its client never reports a failure for it.
    if (connection->stage_ == Stage::kApplying) return G_SOURCE_CONTINUE;
    // Once answered, a client that keeps its end open is simply let go.
    if (connection->stage_ != Stage::kDraining) {
      Outcome outcome = connection->refusal(Refusal::kExchangeTimedOut);
      outcome.detail = connection->service_->config().timeout_ms;
      connection->service_->report_refused_client(std::move(outcome));
    }
    connection->service_->close_connection(connection);
    return G_SOURCE_CONTINUE;
  }

  Outcome refusal(Refusal refusal) const {
    Outcome outcome;
    outcome.peer = peer_;
    outcome.refusal = refusal;
    return outcome;
  }

  void release_held() {
    if (held_ == 0) return;
    service_->release_bytes(peer_.uid, held_);
    held_ = 0;
  }

  // false when the connection is to close.
  bool read_some() {
    static char buffer[kReadChunk];
    const size_t wanted = reader_.wanted(sizeof buffer);
    const ssize_t n = recv(fd_, buffer, wanted, 0);
    if (n < 0) return transient(errno);
    if (n == 0) {
      if (received_ > 0) service_->report_refused_client(refusal(Refusal::kIncomplete));
      return false;
    }
    received_ += static_cast<size_t>(n);
    reader_.take(buffer, static_cast<size_t>(n));
    Outcome outcome;
    switch (reader_.state()) {
      case cert_msg_wire::FrameReader::State::kHeader:
        return true;
      case cert_msg_wire::FrameReader::State::kPayload:
        // The header has come: the payload it announces must fit the
        // budget before any of it is kept.
        if (held_ == 0) {
          if (!service_->hold_bytes(peer_, reader_.payload_length(), &outcome)) {
            service_->report_refused_request(outcome);
            return answer(outcome);
          }
          held_ = reader_.payload_length();
          reader_.reserve_payload();
        }
        if (ops_refused(&outcome)) return answer(outcome);
        return true;
      case cert_msg_wire::FrameReader::State::kBadMagic:
        service_->report_refused_client(refusal(Refusal::kBadMagic));
        return false;
      case cert_msg_wire::FrameReader::State::kBadVersion:
        outcome = refusal(Refusal::kBadVersion);
        outcome.detail = reader_.version();
        service_->report_refused_request(outcome);
        return false;
      case cert_msg_wire::FrameReader::State::kBadLength:
        outcome = refusal(Refusal::kBadLength);
        outcome.detail = reader_.payload_length();
        service_->report_refused_request(outcome);
        return answer(outcome);
      case cert_msg_wire::FrameReader::State::kComplete:
        break;
    }
    if (ops_refused(&outcome)) return answer(outcome);
    // The request is the service's from here: applied in slices among the
    // others, answered through answer() when its transaction ends.
    const int fd = fd_;
    io_.reset();
    stage_ = Stage::kApplying;
    return service_->submit(this, peer_, reader_.release_payload(),
                            [fd] { return client_hung_up(fd); });
  }

  // Once the fixed part of the payload has come (once per request): whether
  // the ops it announces are over --max-ops or its uid's budget, which then
  // refuses the request before the rest of it is kept; reported here.
  bool ops_refused(Outcome *outcome) {
    uint32_t count = 0;
    if (ops_checked_ || !cert_msg_wire::peek_op_count(reader_.payload(), &count)) return false;
    ops_checked_ = true;
    if (service_->admit_ops(peer_, count, outcome)) return false;
    service_->report_refused_request(*outcome);
    return true;
  }

 public:
  // Queues the reply to outcome and drops the request's bytes: only the
  // reply is left to keep. false when the connection is to close.
  bool answer(const Outcome &outcome) {
    // In the request's own version, which its client reads.
    const uint32_t version = reader_.version();
    reply_ = cert_msg_wire::encode_reply(outcome.applied() ? 1 : 0, outcome.reason(),
                                         version >= cert_msg_wire::kOldestProtocolVersion &&
                                                 version <= cert_msg_wire::kProtocolVersion
                                             ? version
                                             : cert_msg_wire::kOpsVersion);
    reader_ = cert_msg_wire::FrameReader(cert_msg_wire::Frame::kRequest);
    release_held();
    stage_ = Stage::kWriting;
    watch(G_IO_OUT);
    return write_some();
  }

 private:
  // false when the connection is to close.
  bool write_some() {
    const ssize_t n = send(fd_, reply_.data() + written_, reply_.size() - written_, MSG_NOSIGNAL);
    if (n < 0) return transient(errno);
    written_ += static_cast<size_t>(n);
    if (written_ < reply_.size()) return true;
    // The reply is out: the client reads it and the end of the stream, and
    // whatever it still sends is read and dropped, so that its connection
    // ends with a close, not a reset.
    shutdown(fd_, SHUT_WR);
    stage_ = Stage::kDraining;
    watch(G_IO_IN);
    return true;
  }

  bool drain() {
    static char buffer[kReadChunk];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return transient(errno);
    return n > 0;
  }

  Service *service_;
  int fd_;
  Peer peer_;
  Stage stage_ = Stage::kReading;
  cert_msg_wire::FrameReader reader_;
  uint64_t held_ = 0;  // bytes of the budget that this request holds
  bool ops_checked_ = false;
  std::string reply_;
  size_t received_ = 0;
  size_t written_ = 0;
  SourcePtr io_;
  SourcePtr timer_;
};

Service::Service(int listen_fd, int stop_fd, const ServiceConfig &config)
    : config_(config),
      listen_fd_(listen_fd),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      op_limits_(config.max_ops, config.max_ops_per_uid_minute),
      hooks_(std::make_unique<HookQueue>(
          context_, hook_settings_from_environment(config.hook_timeout_ms, config.verbose,
                                                   config.audit_trail))) {
  policy_.service_uid = getuid();
  policy_.now_us = [] { return static_cast<uint64_t>(g_get_monotonic_time()); };
  watch_listener();
  stop_source_ =
      attach_source(g_unix_fd_source_new(stop_fd, G_IO_IN), context_, G_SOURCE_FUNC(on_stop), this);
}

Service::~Service() {
  // Refusals not yet logged get their line before the service goes.
  flush_refusals(true);
  flush_source_.reset();
  connections_.clear();
  hooks_.reset();
  listen_source_.reset();
  stop_source_.reset();
  pause_source_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Service::run() { g_main_loop_run(loop_); }

bool Service::submit(Connection *connection, const Peer &peer, std::string payload,
                     std::function<bool()> client_gone) {
  TransactionConfig config;
  config.journal = journal_;
  config.record = true;
  config.refuse_unrecorded = config_.refuse_unrecorded;
  config.verbose = config_.verbose;
  config.checkpoint = checkpoint_;
  config.report_refusal = [this](const Outcome &outcome) { report_refused_request(outcome); };
  auto transaction = std::make_unique<Transaction>(peer, std::move(payload), policy_, config,
                                                   std::move(client_gone));
  // Refused at its checks: answered at once.
  if (transaction->done()) return connection->answer(transaction->outcome());
  requests_.push_back({std::move(transaction), connection, false});
  if (!work_source_) schedule(false);
  return true;
}

void Service::schedule(bool pause) {
  // An idle source of the default priority takes turns with the clients'
  // sockets; a pause while every active request waits for a lock that
  // another process holds.
  GSource *source = pause ? g_timeout_source_new(kLockRetryMs) : g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  work_source_ = attach_source(source, context_, on_work, this);
}

gboolean Service::on_work(gpointer self) {
  Service *service = static_cast<Service *>(self);
  // The source is replaced or dropped by work(): it is never run again.
  SourcePtr running = std::move(service->work_source_);
  service->work();
  return G_SOURCE_REMOVE;
}

// One turn: every active request gets one slice, and a request becomes
// active once none of its sets is held by an earlier one, so that requests
// on other sets never wait for more than a turn of slices, and requests on
// one set are applied in the order in which they came. Requests that end
// early in the turn let the next ones on their sets begin in it.
void Service::work() {
  const uint64_t turn_end = policy_.now_us() + kTurnUs;
  bool waiting = false;
  bool large_done = false;
  for (bool ended = true; ended && !requests_.empty() && policy_.now_us() < turn_end;) {
    ended = false;
    std::unordered_set<std::string_view> claimed;
    size_t active = 0;
    for (Request &request : requests_) {
      bool free = true;
      for (const std::string_view path : request.transaction->set_paths())
        free = free && claimed.count(path) == 0;
      if (free) request.active = true;
      for (const std::string_view path : request.transaction->set_paths()) claimed.insert(path);
      active += request.active ? 1 : 0;
    }
    const uint64_t slice = std::max<uint64_t>(kTurnUs / active, kLeastSliceUs);
    size_t waiting_for_lock = 0;
    size_t running = 0;
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (!it->active) {
        ++it;
        continue;
      }
      it->transaction->run(policy_.now_us() + slice);
      if (!it->transaction->done()) {
        ++running;
        waiting_for_lock += it->transaction->waiting_for_lock() ? 1 : 0;
        ++it;
        continue;
      }
      Request done = std::move(*it);
      it = requests_.erase(it);
      ended = true;
      large_done = large_done || done.transaction->outcome().op_count >= kTrimAfterOps;
      if (done.connection != nullptr && !done.connection->answer(done.transaction->outcome()))
        close_connection(done.connection);
      // Answered first; its record is the audit log's last, for the hooks.
      hooks_->changed(done.transaction->outcome());
      if (checkpoint_) checkpoint_("answered");
      done.transaction->settle();
    }
    // Only requests whose set another process holds locked are left: they
    // try again after a pause, not in a busy loop.
    waiting = running > 0 && waiting_for_lock == running;
    if (waiting) break;
  }
  // Once the requests that ended are gone, with their records and plans.
  if (large_done) give_back_free_memory();
  if (!requests_.empty()) schedule(waiting);
}

void Service::close_connection(Connection *connection) {
  for (Request &request : requests_)
    if (request.connection == connection) request.connection = nullptr;
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [connection](const auto &held) { return held.get() == connection; });
  if (--clients_of_uid_[connection->uid()] == 0) clients_of_uid_.erase(connection->uid());
  // Swapped with the last: the order of connections means nothing.
  std::swap(*it, connections_.back());
  connections_.pop_back();
}

bool Service::hold_bytes(const Peer &peer, uint64_t bytes, Outcome *outcome) {
  const bool any = privileged(peer.uid, policy_);
  uint64_t &of_uid = held_bytes_of_uid_[peer.uid];
  const char *limit_name = nullptr;
  uint64_t limit = 0;
  // Peers other than root and the service's uid leave one uid's room free.
  const uint64_t shared = config_.max_incomplete_bytes > config_.max_incomplete_bytes_per_uid
                              ? config_.max_incomplete_bytes - config_.max_incomplete_bytes_per_uid
                              : 0;
  if (held_bytes_ + bytes > (any ? config_.max_incomplete_bytes : shared)) {
    limit_name = "--max-incomplete-bytes";
    limit = any ? config_.max_incomplete_bytes : shared;
  } else if (!any && of_uid + bytes > config_.max_incomplete_bytes_per_uid) {
    limit_name = "--max-incomplete-bytes-per-uid";
    limit = config_.max_incomplete_bytes_per_uid;
  }
  if (limit_name != nullptr) {
    if (of_uid == 0) held_bytes_of_uid_.erase(peer.uid);
    outcome->peer = peer;
    outcome->refusal = Refusal::kOverBudget;
    outcome->detail = static_cast<int64_t>(bytes);
    outcome->limit_name = limit_name;
    outcome->limit = limit;
    return false;
  }
  of_uid += bytes;
  held_bytes_ += bytes;
  return true;
}

void Service::release_bytes(uid_t uid, uint64_t bytes) {
  held_bytes_ -= bytes;
  auto it = held_bytes_of_uid_.find(uid);
  if ((it->second -= bytes) == 0) held_bytes_of_uid_.erase(it);
}

void Service::watch_listener() {
  listen_source_ = attach_source(g_unix_fd_source_new(listen_fd_, G_IO_IN), context_,
                                 G_SOURCE_FUNC(on_listen_ready), this);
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
  service->watch_listener();
  service->pause_source_.reset();
  return G_SOURCE_REMOVE;
}

bool Service::admit(const Peer &peer, Outcome *outcome) const {
  outcome->peer = peer;
  const bool any = privileged(peer.uid, policy_);
  if (!any && !config_.allowed_uids.empty() &&
      std::find(config_.allowed_uids.begin(), config_.allowed_uids.end(), peer.uid) ==
          config_.allowed_uids.end()) {
    outcome->refusal = Refusal::kUidNotAllowed;
    return false;
  }
  const unsigned shared = config_.max_clients > config_.reserved_clients
                              ? config_.max_clients - config_.reserved_clients
                              : 0;
  if (connections_.size() >= (any ? config_.max_clients : shared)) {
    outcome->refusal = Refusal::kTooManyClients;
    outcome->detail = static_cast<int64_t>(connections_.size());
    outcome->limit_name = any ? "--max-clients" : "--max-clients less --reserved-clients";
    return false;
  }
  if (!any) {
    auto it = clients_of_uid_.find(peer.uid);
    const unsigned of_uid = it == clients_of_uid_.end() ? 0 : it->second;
    if (of_uid >= config_.max_clients_per_uid) {
      outcome->refusal = Refusal::kTooManyClients;
      outcome->detail = of_uid;
      outcome->limit_name = "--max-clients-per-uid";
      return false;
    }
  }
  return true;
}

void Service::report_refused_client(Outcome outcome) {
  const uint64_t key = connection_key(outcome.refusal);
  report_throttled(std::move(outcome), key);
}

void Service::report_refused_request(Outcome outcome) {
  const uint64_t key = request_key(outcome.refusal, outcome.peer.uid);
  report_throttled(std::move(outcome), key);
}

void Service::report_throttled(Outcome outcome, uint64_t key) {
  Throttle &throttle = throttles_[key];
  const gint64 now = g_get_monotonic_time();
  if (throttle.last_line_us != 0 && now - throttle.last_line_us < kRefusalLineUs) {
    ++throttle.repeats;
    // The ops of a refusal point into a payload that is about to go.
    outcome.ops.clear();
    throttle.last = std::move(outcome);
    if (!flush_source_)
      flush_source_ = attach_source(g_timeout_source_new(static_cast<guint>(kRefusalLineUs / 1000)),
                                    context_, on_flush_refusals, this);
    return;
  }
  outcome.repeats = throttle.repeats;
  throttle.repeats = 0;
  throttle.last_line_us = now;
  report_outcome(outcome, config_.verbose);
}

gboolean Service::on_flush_refusals(gpointer self) {
  Service *service = static_cast<Service *>(self);
  service->flush_refusals(false);
  for (const auto &[key, throttle] : service->throttles_)
    if (throttle.repeats > 0) return G_SOURCE_CONTINUE;
  service->flush_source_.reset();
  return G_SOURCE_REMOVE;
}

void Service::flush_refusals(bool all) {
  const gint64 now = g_get_monotonic_time();
  for (auto it = throttles_.begin(); it != throttles_.end();) {
    Throttle &throttle = it->second;
    const bool over = now - throttle.last_line_us >= kRefusalLineUs;
    if (throttle.repeats > 0 && (all || over)) {
      throttle.last.repeats = throttle.repeats - 1;
      report_outcome(throttle.last, config_.verbose);
      throttle.repeats = 0;
      throttle.last_line_us = now;
      ++it;
    } else if (throttle.repeats == 0 && over) {
      // A key quiet for a second has nothing to keep.
      it = throttles_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Service::admit_ops(const Peer &peer, uint32_t count, Outcome *outcome) {
  return op_limits_.admit(peer, count, policy_, outcome);
}

void Service::accept_clients() {
  for (unsigned taken = 0; taken < config_.accepts_per_turn; ++taken) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The client stays in the backlog; the listener rests instead of
        // spinning on a socket that stays readable.
        fprintf(stderr, "certsvc: cannot accept a client: %s\n", g_strerror(errno));
        listen_source_.reset();
        pause_source_ = attach_source(g_timeout_source_new(kAcceptPauseMs), context_,
                                      on_accept_pause_over, this);
      }
      return;
    }
    Peer peer;
    Outcome outcome;
    if (!peer_credentials(fd, &peer)) {
      close(fd);
      continue;
    }
    if (!admit(peer, &outcome)) {
      // Said before the close, so that the line is out when the client
      // sees the end.
      report_refused_client(outcome);
      close(fd);
      continue;
    }
    ++clients_of_uid_[peer.uid];
    connections_.push_back(std::make_unique<Connection>(this, fd, peer));
  }
}

}  // namespace certsvc
