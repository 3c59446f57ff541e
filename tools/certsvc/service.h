// The certificate service's event loop: any number of clients read at once
// on one thread, within limits per uid and in total. Each complete request
// becomes a transaction, applied in slices from the loop: requests on sets
// of their own go on side by side (no request holds another on another set
// for longer than a turn of slices), requests that share a set one after
// the other, in the order in which their frames completed.
#ifndef ROZEDUZARI_CERTSVC_SERVICE_H
#define ROZEDUZARI_CERTSVC_SERVICE_H

#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "defaults.h"
#include "glib_source.h"
#include "hook_queue.h"
#include "op_limits.h"
#include "outcome.h"
#include "request_handler.h"

namespace certsvc {

struct ServiceConfig {
  // When not empty, the only peers served besides root and the service's
  // own uid.
  std::vector<uid_t> allowed_uids;
  int timeout_ms = kDefaults.client_timeout_ms;  // for each connection, from accept to reply
  // Open connections in all; the last reserved_clients of them only for
  // root and the service's uid, which no per-uid cap holds.
  unsigned max_clients = kDefaults.max_clients;
  unsigned reserved_clients = kDefaults.reserved_clients(kDefaults.max_clients);
  unsigned max_clients_per_uid = kDefaults.max_clients_per_uid;
  // Payload bytes that incomplete requests may announce, in all and per
  // uid; a request that does not fit is refused at its header. Peers other
  // than root and the service's uid are held to the per-uid limit and share
  // the total less one uid's room; those two to the total alone.
  uint64_t max_incomplete_bytes = kDefaults.max_incomplete_bytes();
  uint64_t max_incomplete_bytes_per_uid = kDefaults.max_incomplete_bytes_per_uid();
  // Connections taken per turn of the loop, so that clients already
  // connected are served during a connect flood.
  unsigned accepts_per_turn = kDefaults.accepts_per_turn;
  // Ops of one request, and ops that the requests of one uid other than
  // root and the service's may carry per minute (the budget fills back
  // evenly over the minute). A request over either is refused when the
  // fixed part of its payload has come, before the rest is kept.
  uint32_t max_ops = kDefaults.max_ops;
  uint32_t max_ops_per_uid_minute = kDefaults.max_ops_per_uid_minute;
  bool verbose = false;  // one line per request on stdout
  // A request whose record the audit log could not take is taken back and
  // refused (record or nothing); false: it stands, with a warning.
  bool refuse_unrecorded = true;
  // How long one hook may run before it is killed.
  int hook_timeout_ms = kDefaults.hook_timeout_ms;
  // Where the requests' records go, for the hooks to read their changes
  // back from; nullptr: no audit log.
  const AuditTrail *audit_trail = nullptr;
};

class Connection;

class Service {
 public:
  // Serves the listening socket listen_fd (non-blocking, not owned) until
  // stop_fd (not owned) becomes readable.
  Service(int listen_fd, int stop_fd, const ServiceConfig &config);
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;
  // Drops every open connection.
  ~Service();

  void run();

  // Plans are journaled there (not owned; nullptr: none), and each named
  // point of a request's life is passed to checkpoint (tests stop there).
  void set_journal(Journal *journal) { journal_ = journal; }
  void set_checkpoint(std::function<void(const char *)> checkpoint) {
    checkpoint_ = std::move(checkpoint);
  }
  // Takes a connection's complete request: it is applied in turn with the
  // others and answered through the connection, unless that has closed.
  // false when it was answered at once and the connection is to close.
  bool submit(Connection *connection, const Peer &peer, std::string payload,
              std::function<bool()> client_gone);

  const ServiceConfig &config() const { return config_; }
  const HandlerPolicy &policy() const { return policy_; }
  GMainContext *context() const { return context_; }
  // Called by a connection that is done; frees it.
  void close_connection(Connection *connection);
  // Takes bytes of the incomplete-request budget for peer; false, with the
  // refusal in *outcome, when they do not fit.
  bool hold_bytes(const Peer &peer, uint64_t bytes, Outcome *outcome);
  void release_bytes(uid_t uid, uint64_t bytes);
  // Reports a refusal that any peer can provoke at will and that carries no
  // request (a refused connection, a frame cut off or never begun): at most
  // one line, and so one audit record and one sync, a second of each kind,
  // so that a flood of them costs the service and its log O(1) a second.
  void report_refused_client(Outcome outcome);
  // The same for a request that was refused before anything of it was
  // applied: at most one line a second of each kind for each uid, so that
  // one uid's flood neither slows the others nor hides their refusals.
  void report_refused_request(Outcome outcome);
  // Whether a request of count ops is within --max-ops and, for a peer
  // other than root and the service's uid, its budget of ops, which it
  // then takes; false with the refusal in *outcome.
  bool admit_ops(const Peer &peer, uint32_t count, Outcome *outcome);

 private:
  static gboolean on_listen_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_stop(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_accept_pause_over(gpointer self);
  static gboolean on_work(gpointer self);
  void schedule(bool pause);
  void work();
  void accept_clients();
  void watch_listener();
  // Whether a peer may open one more connection; the refusal in *outcome.
  bool admit(const Peer &peer, Outcome *outcome) const;
  // Logs a refusal, or counts it when one of the same key was logged less
  // than a second ago.
  void report_throttled(Outcome outcome, uint64_t key);
  // The counted refusals of each key whose second is over, logged as one
  // line each: a flood that stops is not left untold until the next.
  static gboolean on_flush_refusals(gpointer self);
  void flush_refusals(bool all);

  ServiceConfig config_;
  HandlerPolicy policy_;
  int listen_fd_;
  GMainContext *context_;
  GMainLoop *loop_;
  SourcePtr listen_source_;
  SourcePtr stop_source_;
  SourcePtr pause_source_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unordered_map<uid_t, unsigned> clients_of_uid_;
  uint64_t held_bytes_ = 0;
  std::unordered_map<uid_t, uint64_t> held_bytes_of_uid_;
  struct Throttle {
    gint64 last_line_us = 0;
    uint64_t repeats = 0;
    Outcome last;  // the latest of the repeats, logged for them at the end
  };
  std::unordered_map<uint64_t, Throttle> throttles_;
  SourcePtr flush_source_;
  OpLimits op_limits_;
  struct Request {
    std::unique_ptr<Transaction> transaction;
    Connection *connection;  // nullptr once it closed
    bool active;
  };
  std::deque<Request> requests_;  // in the order in which they came
  SourcePtr work_source_;
  Journal *journal_ = nullptr;
  std::function<void(const char *)> checkpoint_;
  // The hooks that run after each change, once it is answered.
  std::unique_ptr<HookQueue> hooks_;
};

}  // namespace certsvc

#endif
