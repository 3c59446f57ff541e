// What became of one client's request, or of its connection: the one record
// that the service's log line (and its audit record) is made from.
#ifndef ROZEDUZARI_CERTSVC_OUTCOME_H
#define ROZEDUZARI_CERTSVC_OUTCOME_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cert_msg_wire.h"

namespace certsvc {

// The client, from SO_PEERCRED.
struct Peer {
  uid_t uid = 0;
  pid_t pid = 0;
};

enum class Verdict {
  kApplied,  // every op is in place
  kUndone,   // ops were applied, then taken back: none is in place
  kRefused,  // nothing was applied
};

enum class Refusal {
  kNone,
  // Of a request that was read whole.
  kMalformed,     // the payload does not parse
  kWrongType,     // detail: the type
  kTimeUp,        // its client had stopped waiting; detail: ms since
  kClientHungUp,  // its client closed before its turn
  kIdTooLong,     // op_index; path is its path
  kPathTooLong,   // op_index
  kTooManyComponents,
  kNotPermitted,  // op_index, path; detail: the directory's owner, or -1: none
  // Of an op that failed while applying, or of the deadline (kUndone).
  kOpFailed,    // op_index
  kTimeRanOut,  // op_index: the first op not applied (op_count: all were)
  kSyncFailed,  // path: the set directory that could not be synced
  // Of a request that changed nothing: its plan could not be journaled
  // (note: why), or a set directory stayed locked by another process until
  // its client stopped waiting (op_index, path).
  kNotJournaled,
  kSetBusy,
  // The audit log could not record it, and records are required.
  kNotRecorded,
  // Of a connection, before or without a whole request.
  kBadMagic,
  kBadVersion,  // detail: the client's version
  kBadLength,   // detail: the announced payload length
  kOverBudget,  // detail: the announced length; limit_name, limit: what it hit
  // Of a request refused once the fixed part of its payload came.
  kTooManyOps,        // op_count: the ops it announced; limit: --max-ops
  kOverOpBudget,      // op_count; limit: the ops its uid had left; detail: the budget a minute
  kIncomplete,        // the client hung up before its request was complete
  kExchangeTimedOut,  // detail: the timeout in ms
  kTooManyClients,    // detail: clients held; limit_name, limit
  kUidNotAllowed,     // not root, the service's uid or one of --allow-uid
  // Of a registry change (Outcome::change says which and why).
  kChangeConflict,  // the name is taken, or no set has it
  kChangeFailed,    // the registry did not take it; nothing was saved
};

// What a set owner's registry change asked, and why it was not made.
struct RegistryChangeRecord {
  std::string action;  // "create", "set", "remove" or "delete"
  std::string name;
  std::string path;                 // the set's path, once known
  std::string failure;              // of kChangeConflict and kChangeFailed
  std::deque<std::string> strings;  // what its ops point into (never moves)
  // Its plan is in the journal and settled: ended once the outcome is
  // recorded (until then a crash leaves recovery to judge it again).
  bool plan_to_end = false;
};

// One op as it was applied (or not).
struct OpResult {
  uint32_t index = 0;
  bool enable = false;
  std::string_view id;       // into the request's payload
  std::string_view path;     // into the request's payload
  bool changed = false;      // it made a change (enabled what was not, disabled what was)
  bool failed = false;       // the call failed
  bool undone = false;       // its change was taken back
  bool undo_failed = false;  // taking it back failed: the entry is as the op left it
  bool superseded = false;   // not taken back: another changed the entry meanwhile, and it stays
};

struct Outcome {
  Verdict verdict = Verdict::kRefused;
  Refusal refusal = Refusal::kNone;
  Peer peer;
  uint32_t op_count = 0;
  // Which op a refusal or failure is about, and its path (owned: it may
  // outlive the payload).
  uint32_t op_index = 0;
  std::string path;
  int64_t detail = 0;
  std::string note;  // a system error behind the refusal, when there is one
  // The request's transaction in the journal (0: none), and when its
  // client stops waiting (CLOCK_MONOTONIC, microseconds; 0: no request).
  uint64_t txn = 0;
  uint64_t deadline_us = 0;
  const char *limit_name = nullptr;  // the option whose limit was hit
  uint64_t limit = 0;
  // Refusals of the same kind not logged on their own line since the last
  // one that was (a flood is logged once a second).
  uint64_t repeats = 0;
  // Every op that was called, in order, with what its undo did; empty for a
  // refusal. Valid while the request's payload is (for a registry change,
  // while change is).
  std::vector<OpResult> ops;
  // Of a registry change; nullptr for a request of ops.
  std::shared_ptr<const RegistryChangeRecord> change;

  // What the client is told.
  bool applied() const { return verdict == Verdict::kApplied; }
  cert_msg_wire::Reason reason() const;
  // Ops whose change could not be taken back.
  size_t undo_failures() const;
};

// The log line of an outcome, without the trailing newline: "certsvc: uid U
// pid P: ..." naming what was applied, undone or refused and why.
std::string log_line(const Outcome &outcome);
// What the log line says of the outcome, without its "certsvc: uid U pid
// P: " lead: the reason that the audit record carries beside its own uid
// and pid.
std::string account(const Outcome &outcome);

// Whether the line is written without --verbose: whatever an administrator
// must hear of (a peer acting on another's set, a limit reached, a client
// of another version, a change that could not be taken back).
bool always_logged(const Outcome &outcome);

// What else keeps every outcome: the audit trail. false when it could not
// keep this one.
using OutcomeRecorder = std::function<bool(const Outcome &)>;
// From now on, report_outcome() hands each outcome to recorder first;
// nullptr: none.
void set_outcome_recorder(OutcomeRecorder recorder);
// Whether there is one: then its synced record is a request's commit point.
bool outcome_recorder_set();

// Writes what the service keeps of an outcome: its audit record, then its
// log line (on standard error when always_logged, else on standard output
// with --verbose). Every outcome of the service goes through here, so that
// the two are written from the same record. false when the recorder could
// not keep it.
bool report_outcome(const Outcome &outcome, bool verbose);

}  // namespace certsvc

#endif
