#include "request_handler.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include "cert_enable_host.h"
#include "cert_msg.h"
#include "registry_change.h"

namespace certsvc {
namespace {

// The number of components of a set's path: function/actor/service/index.
constexpr size_t kSetPathComponents = 4;
// The clock is looked at once per this many ops against the slice's end.
constexpr size_t kOpsPerClockLook = 64;

Refusal limit_refusal(cert_msg_wire::OpCheck check) {
  switch (check) {
    case cert_msg_wire::OpCheck::kIdTooLong:
      return Refusal::kIdTooLong;
    case cert_msg_wire::OpCheck::kPathTooLong:
      return Refusal::kPathTooLong;
    case cert_msg_wire::OpCheck::kTooManyComponents:
      return Refusal::kTooManyComponents;
    case cert_msg_wire::OpCheck::kOk:
      break;
  }
  return Refusal::kNone;
}

size_t components(std::string_view path) {
  size_t n = 1;
  for (const char c : path) n += c == '/' ? 1 : 0;
  return n;
}

// The entry calls of the enabling library, relative to an open set
// directory; the id is copied out of the payload for its NUL.
int state_of(int fd, std::string_view id, std::string *buffer) {
  buffer->assign(id);
  return cert_enable_state_at(fd, buffer->c_str());
}

int set_state(int fd, std::string_view id, bool enable, std::string *buffer) {
  buffer->assign(id);
  if (fd < 0) return 1;
  return enable ? cert_enable_at(fd, buffer->c_str()) : cert_disable_at(fd, buffer->c_str());
}

}  // namespace

bool privileged(uid_t uid, const HandlerPolicy &policy) {
  return uid == 0 || uid == policy.service_uid;
}

Transaction::Transaction(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
                         const TransactionConfig &config, std::function<bool()> client_gone)
    : payload_(payload), policy_(policy), config_(config), client_gone_(std::move(client_gone)) {
  outcome_.peer = peer;
  check();
}

Transaction::Transaction(const Peer &peer, std::string &&payload, const HandlerPolicy &policy,
                         const TransactionConfig &config, std::function<bool()> client_gone)
    : owned_(std::move(payload)),
      payload_(owned_),
      policy_(policy),
      config_(config),
      client_gone_(std::move(client_gone)) {
  outcome_.peer = peer;
  check();
}

Transaction::~Transaction() {
  for (const SetDir &set : sets_)
    if (set.fd >= 0) close(set.fd);
  // A plan of a request that never ended (the service stopped in its
  // middle) stays in the journal, for the next start to roll back.
  if (journaled_ && done() && !unsettled_) config_.journal->close_plan();
}

void Transaction::point(const char *name) const {
  if (config_.checkpoint) config_.checkpoint(name);
}

// Nothing was changed: the request ends as refused (reported, when this
// transaction reports).
void Transaction::refuse(Refusal refusal) {
  outcome_.verdict = Verdict::kRefused;
  outcome_.refusal = refusal;
  outcome_.ops.clear();
  phase_ = Phase::kDone;
  if (!config_.record) return;
  if (config_.report_refusal)
    config_.report_refusal(outcome_);
  else
    report_outcome(outcome_, config_.verbose);
}

// Something may have changed: what did is taken back.
void Transaction::fail(Refusal refusal) {
  outcome_.refusal = refusal;
  phase_ = Phase::kRollback;
  next_ = 0;
}

// The form, the deadline and the limits of every op, before anything is
// opened: a request over a limit is refused whole.
void Transaction::check() {
  // A set owner's change of the registry itself is made at once, whole.
  if (cert_msg_wire::is_registry_change(payload_)) {
    outcome_ = handle_registry_change(outcome_.peer, payload_, policy_, &config_);
    phase_ = Phase::kDone;
    // Once made, the change is in the set file: unrecorded, it stands, and
    // its line says so.
    if (config_.record && !report_outcome(outcome_, config_.verbose) && outcome_.applied()) {
      outcome_.refusal = Refusal::kNotRecorded;
      report_outcome(outcome_, config_.verbose);
    }
    // Settled and recorded: nothing is left for recovery.
    if (outcome_.change && outcome_.change->plan_to_end && config_.journal != nullptr) {
      std::string error;
      config_.journal->mark_ended(outcome_.txn, &error);
      config_.journal->close_plan();
    }
    return;
  }
  cert_msg_wire::RequestView request;
  if (!request.parse(payload_)) return refuse(Refusal::kMalformed);
  outcome_.op_count = request.count();
  if (request.type() != CERT_MSG_TYPE_CERT_SET) {
    outcome_.detail = request.type();
    return refuse(Refusal::kWrongType);
  }
  // The client waits a little beyond its deadline (its grace), so a request
  // that starts before the deadline is answered in time; one that would
  // start later is not applied at all, since its client reports a failure.
  deadline_ = request.deadline_us();
  outcome_.deadline_us = deadline_;
  const uint64_t now = policy_.now_us();
  if (now >= deadline_) {
    outcome_.detail = static_cast<int64_t>((now - deadline_) / 1000);
    return refuse(Refusal::kTimeUp);
  }
  outcome_.ops.reserve(request.count());
  Refusal limit = Refusal::kNone;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    if (limit != Refusal::kNone) return;
    limit = limit_refusal(cert_msg_wire::check_op(op));
    if (limit != Refusal::kNone) {
      outcome_.op_index = static_cast<uint32_t>(outcome_.ops.size());
      if (limit == Refusal::kIdTooLong) outcome_.path.assign(op.path);
      return;
    }
    OpResult &planned = outcome_.ops.emplace_back();
    planned.index = static_cast<uint32_t>(outcome_.ops.size() - 1);
    planned.enable = op.enable != 0;
    planned.id = op.id;
    planned.path = op.path;
    if (set_of_path_.emplace(op.path, static_cast<uint32_t>(set_paths_.size())).second)
      set_paths_.push_back(op.path);
  });
  if (limit != Refusal::kNone) {
    set_paths_.clear();
    return refuse(limit);
  }
  sets_.resize(set_paths_.size());
  for (size_t i = 0; i < sets_.size(); ++i) sets_[i].path = set_paths_[i];
  op_entry_.resize(outcome_.ops.size());
  phase_ = Phase::kPlan;
}

// Opens, checks and locks the set directory of op, the first time an op
// names it. false when the request ends here (refused), or must wait for
// the lock (waiting_for_lock_).
bool Transaction::open_set(uint32_t index, const OpResult &op) {
  SetDir &set = sets_[index];
  if (set.fd < 0 && !set.locked) {
    const std::string path(op.path);
    set.fd = cert_enable_open_set_dir(path.c_str());
    const bool any_set = privileged(outcome_.peer.uid, policy_);
    struct stat st;
    const bool found = set.fd >= 0 && fstat(set.fd, &st) == 0;
    // The owner is the open directory's: a rename after this changes
    // nothing of what the request acts on.
    if (!any_set &&
        (!found || st.st_uid != outcome_.peer.uid || components(op.path) != kSetPathComponents)) {
      outcome_.op_index = op.index;
      outcome_.path = path;
      outcome_.detail = found ? static_cast<int64_t>(st.st_uid) : -1;
      refuse(Refusal::kNotPermitted);
      return false;
    }
    // No set directory (root asking): nothing to lock; an enable there
    // fails, a disable finds no entry.
    if (set.fd < 0) {
      set.locked = true;
      return true;
    }
  }
  if (set.fd >= 0 && !set.locked) {
    const int taken = cert_enable_lock_set_dir(set.fd, 0);
    if (taken == 1) {
      if (time_up()) {
        outcome_.op_index = op.index;
        outcome_.path.assign(op.path);
        refuse(Refusal::kSetBusy);
      } else {
        waiting_for_lock_ = true;
      }
      return false;
    }
    if (taken != 0) {
      outcome_.op_index = op.index;
      outcome_.path.assign(op.path);
      refuse(Refusal::kOpFailed);
      return false;
    }
    set.locked = true;
  }
  return true;
}

// Each op's entry with the state it had before the request: read once per
// entry, under the set directory's lock, so that nothing else changes it
// until the request ends.
bool Transaction::plan_some(uint64_t slice_end_us) {
  std::string id;
  uint32_t last_set = std::numeric_limits<uint32_t>::max();
  std::string_view last_path;
  for (; next_ < outcome_.ops.size(); ++next_) {
    if (next_ % kOpsPerClockLook == 0 && next_ > 0 && policy_.now_us() >= slice_end_us)
      return false;
    OpResult &op = outcome_.ops[next_];
    if (last_set == std::numeric_limits<uint32_t>::max() || op.path != last_path) {
      last_set = set_of_path_.at(op.path);
      last_path = op.path;
      if (!sets_[last_set].locked && !open_set(last_set, op)) return false;
    }
    const SetDir &set = sets_[last_set];
    auto [it, added] =
        entry_of_key_.emplace(EntryKey{last_set, op.id}, static_cast<uint32_t>(entries_.size()));
    if (added) {
      // -1: not an entry that enabling makes (a directory, a FIFO, ...):
      // an op on it fails when its turn comes, and is never called.
      const int state = set.fd < 0 ? 0 : state_of(set.fd, op.id, &id);
      Entry &entry = entries_.emplace_back();
      entry.set = last_set;
      entry.id = op.id;
      entry.prior = entry.planned = entry.now = static_cast<int8_t>(state);
    }
    Entry &entry = entries_[it->second];
    op_entry_[next_] = it->second;
    // An op that finds its entry already so changes nothing, and is not
    // called.
    op.changed = entry.planned != (op.enable ? 1 : 0);
    if (op.changed && entry.planned >= 0) {
      entry.planned = op.enable ? 1 : 0;
      entry.touched = true;
      any_change_ = true;
    }
  }
  return true;
}

// Rule 1 of the journal: the plan with every touched entry's prior state is
// synced before the first change.
void Transaction::journal() {
  if (config_.journal == nullptr || !any_change_) return;
  PlanBody body(outcome_.peer.uid, outcome_.peer.pid, outcome_.op_count);
  body.sets(set_paths_);
  uint32_t touched = 0;
  for (const Entry &entry : entries_) touched += entry.touched ? 1 : 0;
  body.begin_entries(touched);
  for (const Entry &entry : entries_)
    if (entry.touched) body.entry(entry.set, entry.prior == 1, entry.planned == 1, entry.id);
  outcome_.txn = config_.journal->next_txn();
  std::string error;
  if (!config_.journal->write_plan(outcome_.txn, body.bytes(), &error)) {
    outcome_.note = error;
    refuse(Refusal::kNotJournaled);
    return;
  }
  journaled_ = true;
  point("journal-synced");
}

bool Transaction::apply_some(uint64_t slice_end_us) {
  std::string id;
  const size_t middle = outcome_.ops.size() / 2;
  for (; next_ < outcome_.ops.size(); ++next_) {
    // The deadline before every op, so that the undo of a request whose
    // time ran out starts within one op's time of its deadline, well inside
    // the client's grace; the same look ends the slice.
    const uint64_t now = policy_.now_us();
    OpResult &op = outcome_.ops[next_];
    if (now >= deadline_) {
      outcome_.op_index = op.index;
      outcome_.path.assign(op.path);
      outcome_.ops.resize(next_);
      fail(Refusal::kTimeRanOut);
      return true;
    }
    if (now >= slice_end_us) return false;
    if (op.changed) {
      Entry &entry = entries_[op_entry_[next_]];
      SetDir &set = sets_[entry.set];
      const bool failed = entry.now < 0 || set_state(set.fd, op.id, op.enable, &id) != 0;
      if (failed) {
        op.failed = true;
        op.changed = false;
        outcome_.op_index = op.index;
        outcome_.path.assign(op.path);
        outcome_.ops.resize(next_ + 1);
        fail(Refusal::kOpFailed);
        return true;
      }
      entry.now = op.enable ? 1 : 0;
      set.changed = true;
      if (!first_done_) {
        first_done_ = true;
        point("first-op");
      }
    }
    if (next_ == middle) point("middle");
  }
  point("last-op");
  return true;
}

// Each set directory that changed is synced once, so that "applied"
// outlasts a power cut. A journaled request leaves them to settle(), after
// its answer: past the commit point, recovery completes its changes from the
// plan (rule 3), so a power cut does not need them before the record, and
// the client waits for two syncs (plan, record), not three.
void Transaction::sync_sets() {
  if (!journaled_) {
    for (const SetDir &set : sets_) {
      if (!set.changed) continue;
      if (cert_enable_sync_set_dir(set.fd) != 0) {
        outcome_.path.assign(set.path);
        return fail(Refusal::kSyncFailed);
      }
    }
    point("dirs-synced");
  }
  // A client whose time ran out during the last op or the syncs reports a
  // failure: so the request must not stay.
  if (time_up()) {
    outcome_.op_index = outcome_.op_count;
    return fail(Refusal::kTimeRanOut);
  }
  phase_ = Phase::kCommit;
}

// Rule 3: the synced audit record, or the journal's commit mark when there
// is no record, makes the request applied.
void Transaction::commit() {
  outcome_.verdict = Verdict::kApplied;
  bool recorded = false;
  if (config_.record) {
    recorded = report_outcome(outcome_, config_.verbose) && outcome_recorder_set();
    // Not recorded before the client's deadline (the log's lock was held
    // that long): its client reports a failure, whatever --audit-failure.
    if (!recorded && outcome_recorder_set() && time_up()) {
      outcome_.verdict = Verdict::kUndone;
      outcome_.op_index = outcome_.op_count;
      return fail(Refusal::kTimeRanOut);
    }
    if (!recorded && outcome_recorder_set() && config_.refuse_unrecorded) {
      outcome_.verdict = Verdict::kUndone;
      return fail(Refusal::kNotRecorded);
    }
  }
  if (!recorded && journaled_) {
    std::string error;
    if (!config_.journal->mark_committed(outcome_.txn, &error)) {
      outcome_.verdict = Verdict::kUndone;
      outcome_.note = error;
      return fail(Refusal::kNotJournaled);
    }
  }
  point("recorded");
  // The record may have waited for the log's lock until past the client's
  // deadline: its client then reports a failure, so the request is taken
  // back after all, the abort mark first (rule 3).
  if (time_up()) {
    std::string error;
    if (journaled_ && !config_.journal->mark_aborted(outcome_.txn, &error)) outcome_.note = error;
    outcome_.verdict = Verdict::kUndone;
    outcome_.op_index = outcome_.op_count;
    return fail(Refusal::kTimeRanOut);
  }
  phase_ = Phase::kDone;
}

// Rule 4: each entry that the request changed gets its prior state back,
// where it is still as the request left it. The set directories are still
// locked, so no one else has changed an entry meanwhile unless it went
// around the enabling library.
bool Transaction::roll_back_some(uint64_t slice_end_us) {
  std::string id;
  // Last first, as the changes were made.
  for (; next_ < entries_.size(); ++next_) {
    if (next_ % kOpsPerClockLook == 0 && next_ > 0 && policy_.now_us() >= slice_end_us)
      return false;
    Entry &entry = entries_[entries_.size() - 1 - next_];
    if (entry.now == entry.prior) continue;
    SetDir &set = sets_[entry.set];
    if (state_of(set.fd, entry.id, &id) != entry.now) {
      entry.undo = Entry::Undo::kChangedByAnother;
      continue;
    }
    const bool restored = set_state(set.fd, entry.id, entry.prior == 1, &id) == 0;
    entry.undo = restored ? Entry::Undo::kRestored : Entry::Undo::kFailed;
    if (restored) {
      entry.now = entry.prior;
      set.changed = true;
    }
  }
  return true;
}

void Transaction::finish_rollback() {
  // A directory that cannot be synced now is synced by the next request
  // that changes it: the undo itself is done.
  for (const SetDir &set : sets_)
    if (set.changed && set.fd >= 0) cert_enable_sync_set_dir(set.fd);
  if (journaled_) {
    std::string error;
    if (!config_.journal->mark_ended(outcome_.txn, &error) && outcome_.note.empty())
      outcome_.note = error;
  }
  for (size_t i = 0; i < outcome_.ops.size(); ++i) {
    OpResult &op = outcome_.ops[i];
    if (!op.changed) continue;
    const Entry &entry = entries_[op_entry_[i]];
    switch (entry.undo) {
      case Entry::Undo::kNone:  // its entry ended as it was: nothing to put back
      case Entry::Undo::kRestored:
        op.undone = true;
        break;
      case Entry::Undo::kFailed:
        op.undo_failed = true;
        break;
      case Entry::Undo::kChangedByAnother:
        op.superseded = true;
        break;
    }
  }
  outcome_.verdict = Verdict::kUndone;
  phase_ = Phase::kDone;
  if (config_.record) report_outcome(outcome_, config_.verbose);
}

void Transaction::run(uint64_t slice_end_us) {
  waiting_for_lock_ = false;
  while (phase_ != Phase::kDone) {
    switch (phase_) {
      case Phase::kCheck:
        return;  // done by the constructor
      case Phase::kPlan:
        if (!plan_some(slice_end_us) || phase_ == Phase::kDone) return;
        next_ = 0;
        if (client_gone_ && client_gone_()) return refuse(Refusal::kClientHungUp);
        journal();
        if (phase_ == Phase::kDone) return;
        phase_ = Phase::kApply;
        break;
      case Phase::kApply:
        if (!apply_some(slice_end_us)) return;
        if (phase_ == Phase::kApply) {
          phase_ = Phase::kSync;
          next_ = 0;
        }
        break;
      case Phase::kSync:
        sync_sets();
        break;
      case Phase::kCommit:
        commit();
        break;
      case Phase::kRollback:
        if (!roll_back_some(slice_end_us)) return;
        finish_rollback();
        break;
      case Phase::kDone:
        break;
    }
  }
}

bool Transaction::settle() {
  if (!journaled_ || !outcome_.applied()) return true;
  for (const SetDir &set : sets_) {
    if (!set.changed) continue;
    if (cert_enable_sync_set_dir(set.fd) != 0) {
      // The plan stays in the journal: the next start completes the
      // request on disk again.
      unsettled_ = true;
      fprintf(stderr,
              "certsvc: uid %u pid %d: the set directory %.*s could not be synced after its "
              "request was applied; the journal keeps the request for the next start to "
              "complete\n",
              static_cast<unsigned>(outcome_.peer.uid), static_cast<int>(outcome_.peer.pid),
              static_cast<int>(set.path.size()), set.path.data());
      return false;
    }
  }
  point("dirs-synced");
  return true;
}

Outcome handle_request(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
                       const std::function<bool()> &client_gone) {
  Transaction transaction(peer, payload, policy, TransactionConfig(), client_gone);
  while (!transaction.done()) {
    transaction.run(std::numeric_limits<uint64_t>::max());
    if (transaction.waiting_for_lock()) g_usleep(1000);
  }
  transaction.settle();
  return transaction.outcome();
}

}  // namespace certsvc
