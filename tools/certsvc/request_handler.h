// A whole request, from its client's credentials and payload to its outcome,
// as one transaction: checked (form, deadline, limits), planned (each set
// directory opened once from the root without following links, its owner
// checked on the descriptor and its lock taken; every op with its entry's
// prior state), journaled, applied relative to the open directories,
// synced, recorded (the commit point), answered; or taken back by restoring
// each entry's prior state where the entry is still as the request left it.
// The work is done in slices, so that the caller's loop can serve others in
// between. Sockets and timers are the caller's.
#ifndef ROZEDUZARI_CERTSVC_REQUEST_HANDLER_H
#define ROZEDUZARI_CERTSVC_REQUEST_HANDLER_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal.h"
#include "outcome.h"

namespace certsvc {

struct HandlerPolicy {
  // Besides root, the one uid that may change every set; every other peer
  // may change only the set directories that it owns.
  uid_t service_uid = 0;
  // Now on CLOCK_MONOTONIC, in microseconds: the clock of the deadlines.
  std::function<uint64_t()> now_us;
};

// true when uid may change any set.
bool privileged(uid_t uid, const HandlerPolicy &policy);

struct TransactionConfig {
  // Where plans go before anything changes; nullptr: nowhere (in-process
  // tests, --no-journal measurements).
  Journal *journal = nullptr;
  // Each outcome is reported (report_outcome: audit record and log line);
  // the synced audit record is then the commit point. false: the caller
  // reports (in-process tests).
  bool record = false;
  // A request whose record the audit log could not take is taken back.
  bool refuse_unrecorded = true;
  bool verbose = false;
  // Called at each named point of a request's life ("journal-synced",
  // "first-op", "middle", "last-op", "recorded", then "dirs-synced" from
  // settle(); without a journal "dirs-synced" comes before "recorded"), so
  // that a test can stop the service there; nullptr: none.
  std::function<void(const char *point)> checkpoint;
  // With record: where a refusal (nothing changed) goes instead of
  // report_outcome, so that the service can count a flood of them and
  // record one a second; nullptr: report_outcome.
  std::function<void(const Outcome &)> report_refusal;
};

class Transaction {
 public:
  // payload is borrowed (the caller keeps it while the transaction lives)
  // or owned; client_gone tells whether the client has hung up, asked once,
  // before the first change.
  Transaction(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
              const TransactionConfig &config, std::function<bool()> client_gone);
  Transaction(const Peer &peer, std::string &&payload, const HandlerPolicy &policy,
              const TransactionConfig &config, std::function<bool()> client_gone);
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  // Lets go of the set directories (and their locks) and of its plan.
  ~Transaction();

  // The set paths that its ops name, each once: two transactions that
  // share one are applied one after the other.
  const std::vector<std::string_view> &set_paths() const { return set_paths_; }
  // Works until done or until the clock reaches slice_end_us.
  void run(uint64_t slice_end_us);
  bool done() const { return phase_ == Phase::kDone; }
  // Once done and answered: syncs the set directories of a journaled
  // request that was applied (until then the journal's plan stands for
  // them). false (with a line on standard error) when one cannot be synced:
  // the plan then stays for the next start.
  bool settle();
  // Whether the last run stopped at a set directory that another process
  // holds locked: the caller should give it a moment.
  bool waiting_for_lock() const { return waiting_for_lock_; }
  const Outcome &outcome() const { return outcome_; }

 private:
  enum class Phase { kCheck, kPlan, kApply, kSync, kCommit, kRollback, kDone };
  struct SetDir {
    std::string_view path;
    int fd = -1;  // -1: no such directory
    bool locked = false;
    bool changed = false;  // entries made or removed: synced before the commit point
  };
  struct Entry {
    uint32_t set = 0;
    std::string_view id;
    int8_t prior = 0;  // 1 enabled, 0 not
    int8_t planned = 0;
    int8_t now = 0;  // what the request has left so far
    bool touched = false;
    enum class Undo : uint8_t { kNone, kRestored, kFailed, kChangedByAnother } undo = Undo::kNone;
  };
  struct EntryKey {
    uint32_t set;
    std::string_view id;
    bool operator==(const EntryKey &other) const { return set == other.set && id == other.id; }
  };
  struct EntryHash {
    size_t operator()(const EntryKey &key) const {
      return std::hash<std::string_view>()(key.id) * 31 + key.set;
    }
  };

  void check();
  bool plan_some(uint64_t slice_end_us);
  bool open_set(uint32_t index, const OpResult &op);
  void journal();
  bool apply_some(uint64_t slice_end_us);
  void sync_sets();
  void commit();
  bool roll_back_some(uint64_t slice_end_us);
  void finish_rollback();
  void refuse(Refusal refusal);
  void fail(Refusal refusal);
  void point(const char *name) const;
  bool time_up() const { return policy_.now_us() >= deadline_; }

  std::string owned_;
  std::string_view payload_;
  const HandlerPolicy &policy_;
  TransactionConfig config_;
  std::function<bool()> client_gone_;
  Phase phase_ = Phase::kCheck;
  bool waiting_for_lock_ = false;
  uint64_t deadline_ = 0;
  Outcome outcome_;
  std::vector<std::string_view> set_paths_;
  std::vector<SetDir> sets_;
  std::unordered_map<std::string_view, uint32_t> set_of_path_;
  std::vector<Entry> entries_;
  std::unordered_map<EntryKey, uint32_t, EntryHash> entry_of_key_;
  std::vector<uint32_t> op_entry_;  // each op's entry
  size_t next_ = 0;                 // the next op (or entry) of the phase
  bool any_change_ = false;
  bool journaled_ = false;
  bool first_done_ = false;
  bool unsettled_ = false;
};

// Runs a transaction to its end, with nothing journaled and the outcome
// not reported: what a request makes of the set directories, in process.
// The outcome's ops point into payload.
Outcome handle_request(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
                       const std::function<bool()> &client_gone);

}  // namespace certsvc

#endif
