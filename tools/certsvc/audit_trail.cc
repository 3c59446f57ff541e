/*
 * Turns one request outcome into audit log records and appends them in bounded pieces. A single
 * generator walks the outcome and hands over finished entries one at a time, either to a vector
 * that collects them or to the batching code that writes them. Each entry starts with the same
 * identifying fields and gets the shared verdict. A write also leaves behind the span of sequence
 * numbers it covered, which the hook queue uses to read the change back, so that span must be
 * fetched before the next outcome is recorded.
 */
#include "audit_trail.h"

#include <algorithm>
#include <string>

#include "audit_schema.h"

namespace certsvc {

namespace {

namespace key = audit::key;

const char *verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kApplied:
      return audit::result::kApplied;
    case Verdict::kUndone:
      return audit::result::kUndone;
    case Verdict::kRefused:
      return audit::result::kRefused;
  }
  // Reached only by a value outside the cases above; with no default label, a compiler that checks
  // switches can point out a verdict added later.
  return "";
}

audit::Entry entry_for(const Outcome &outcome, const char *event) {
  audit::Entry entry;
  entry.text(key::kSource, "certsvc")
      .number(key::kUid, static_cast<long long>(outcome.peer.uid))
      .number(key::kPid, static_cast<long long>(outcome.peer.pid))
      .text(key::kEvent, event);
  // The transaction names the request in the journal: recovery looks for
  // its record to tell whether it was applied.
  if (outcome.txn != 0) entry.number(key::kTxn, static_cast<long long>(outcome.txn));
  return entry;
}

void add_verdict(audit::Entry &entry, const Outcome &outcome, const std::string &reason) {
  entry.text(key::kVerdict, verdict_name(outcome.verdict));
  if (!outcome.applied()) entry.text(key::kReason, reason);
}

}  // namespace

namespace {

// Calls emit(audit::Entry &&) with each record of the outcome, in order.
template <typename Emit>
void each_record(const Outcome &outcome, Emit emit) {
  const std::string reason = account(outcome);
  // A registry change first: what the peer asked of the set file.
  if (outcome.change) {
    audit::Entry entry = entry_for(outcome, audit::event::kRegistryChange);
    entry.text(key::kAction, outcome.change->action).bytes(key::kSet, outcome.change->name);
    if (!outcome.change->path.empty()) entry.bytes(key::kPath, outcome.change->path);
    // The result has two values here, so every outcome that was not applied reads as refused; the
    // verdict field keeps the finer distinction.
    entry.text(key::kResult, outcome.applied() ? audit::result::kApplied : audit::result::kRefused);
    add_verdict(entry, outcome, reason);
    emit(std::move(entry));
  }
  for (const OpResult &op : outcome.ops) {
    audit::Entry entry = entry_for(outcome, audit::event::kOp);
    // Tells what the call itself did, with failure winning over change. An op that was applied and
    // later rolled back still reads applied here, and its undo gets a record of its own below.
    entry.text(key::kOp, op.enable ? audit::op::kEnable : audit::op::kDisable)
        .bytes(key::kId, op.id)
        .bytes(key::kPath, op.path)
        .text(key::kResult, op.failed    ? audit::result::kFailed
                            : op.changed ? audit::result::kApplied
                                         : audit::result::kUnchanged)
        .number(key::kIndex, op.index);
    add_verdict(entry, outcome, reason);
    emit(std::move(entry));
  }
  // Backwards, as the undo went: ops 0, 1 and 2, all undone, give records with index 2, 1, 0.
  for (auto op = outcome.ops.rbegin(); op != outcome.ops.rend(); ++op) {
    if (!op->undone && !op->undo_failed && !op->superseded) continue;
    audit::Entry entry = entry_for(outcome, audit::event::kOp);
    // Named after the op being reversed, not the action taken. Given the filter above, the last
    // result is left for an undo that failed.
    entry.text(key::kOp, op->enable ? audit::op::kUndoEnable : audit::op::kUndoDisable)
        .bytes(key::kId, op->id)
        .bytes(key::kPath, op->path)
        .text(key::kResult, op->undone       ? audit::result::kApplied
                            : op->superseded ? audit::result::kChangedByAnother
                                             : audit::result::kFailed)
        .number(key::kIndex, op->index);
    add_verdict(entry, outcome, reason);
    emit(std::move(entry));
  }
  // Without ops or a registry change, this one record keeps the outcome from going unlogged.
  if (outcome.ops.empty() && !outcome.change) {
    audit::Entry entry = entry_for(outcome, audit::event::kRequest);
    entry.number(key::kOps, outcome.op_count);
    if (!outcome.path.empty()) entry.bytes(key::kPath, outcome.path);
    entry.text(key::kResult, outcome.applied() ? audit::result::kApplied : audit::result::kRefused);
    add_verdict(entry, outcome, reason);
    emit(std::move(entry));
  }
}

size_t record_count(const Outcome &outcome) {
  size_t undos = 0;
  for (const OpResult &op : outcome.ops) undos += op.undone || op.undo_failed ? 1 : 0;
  if (outcome.change) return 1 + outcome.ops.size() + undos;
  return outcome.ops.empty() ? 1 : outcome.ops.size() + undos;
}

}  // namespace

std::vector<audit::Entry> audit_entries(const Outcome &outcome) {
  std::vector<audit::Entry> entries;
  entries.reserve(record_count(outcome));
  each_record(outcome, [&entries](audit::Entry &&entry) { entries.push_back(std::move(entry)); });
  return entries;
}

audit::Log::Status AuditTrail::record(const Outcome &outcome, int64_t deadline_us,
                                      std::string *error) {
  const size_t total = record_count(outcome);
  std::vector<audit::Entry> batch;
  batch.reserve(std::min(total, kRecordsPerAppend));
  size_t done = 0;
  audit::Log::Status status = audit::Log::Status::kRecorded;
  // Other writers may append between two pieces: the span from the first
  // record to the last holds theirs too.
  long long first = 0;
  each_record(outcome, [&](audit::Entry &&entry) {
    // The generator cannot be stopped early, so after a failed append the remaining entries are
    // dropped here.
    if (status != audit::Log::Status::kRecorded) return;
    batch.push_back(std::move(entry));
    ++done;
    if (batch.size() < kRecordsPerAppend && done < total) return;
    // The last piece syncs the ones before it too: the file is one.
    status = log_.append(batch, deadline_us, error,
                         done == total ? audit::Log::Sync::kNow : audit::Log::Sync::kLater);
    // Worked out once, after the first piece and before the batch is cleared: 3 records ending at
    // seq 5000 began at 4998.
    if (status == audit::Log::Status::kRecorded && first == 0)
      first = log_.last_seq() - static_cast<long long>(batch.size()) + 1;
    batch.clear();
  });
  // A failure in a later piece also zeroes the span, though earlier pieces are in the log; the
  // hook queue takes a zero last seq as nothing to read back.
  recorded_ =
      status == audit::Log::Status::kRecorded && first != 0 ? Seqs{first, log_.last_seq()} : Seqs{};
  return status;
}

}  // namespace certsvc
