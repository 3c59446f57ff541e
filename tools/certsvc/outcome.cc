/*
 * Turns an Outcome into the sentence that operators read, the coarser reason that the client gets,
 * and a choice of output stream. report_outcome() drives this: it calls the installed recorder,
 * asks always_logged() whether the line may be left out, then builds it through log_line(),
 * account() and what(). what() hands registry changes to change_text(), and both word a refusal
 * from whichever of detail, limit, path, note and ops its kind fills in. The recorder is the one
 * piece of state shared between calls. The ops hold views into memory owned elsewhere, so the text
 * must be built while that memory lives.
 */
#include "outcome.h"

#include <glib.h>

#include <cstdio>

namespace certsvc {
namespace {

// Copies the id and path out of their views, so the returned string stays good after the request's
// payload is gone.
std::string op_text(const OpResult &op) {
  std::string text = op.enable ? "enable " : "disable ";
  text.append(op.id);
  text += " for ";
  text.append(op.path);
  return text;
}

// "the 3 changes before it were undone", and every change that could not
// be taken back, by id and path, so that a repair finds each.
std::string undo_text(const Outcome &outcome) {
  // Ops that were undone, superseded or failed to undo are counted apart, since an op that failed
  // itself or changed nothing may have none of these flags. With 2 undone and 1 superseded the
  // text is "the 2 changes before it were undone; 1 was changed by another meanwhile and stays".
  size_t undone = 0;
  for (const OpResult &op : outcome.ops) undone += op.undone ? 1 : 0;
  std::string text = undone == 1
                         ? "the 1 change before it was undone"
                         : "the " + std::to_string(undone) + " changes before it were undone";
  size_t superseded = 0;
  for (const OpResult &op : outcome.ops) superseded += op.superseded ? 1 : 0;
  if (superseded > 0)
    text += "; " + std::to_string(superseded) +
            (superseded == 1 ? " was changed by another meanwhile and stays"
                             : " were changed by another meanwhile and stay");
  if (const size_t failures = outcome.undo_failures()) {
    text += "; " + std::to_string(failures) + " could not be taken back:";
    // Each entry brings its own leading space and trailing semicolon, so two failures read "2
    // could not be taken back: enable a for p; disable b for q;" until the last semicolon is
    // dropped.
    for (const OpResult &op : outcome.ops)
      if (op.undo_failed) text += " " + op_text(op) + ";";
    // There is a semicolon to drop because undo_failures() counts the same flag that the loop
    // tests: a count above zero means at least one entry was appended.
    text.pop_back();
  }
  return text;
}

// op_index counts from 0 and the log from 1, so op_index 0 is printed as "op 1". Outcome::path
// must hold that op's path.
std::string op_at(const Outcome &outcome) {
  return "op " + std::to_string(outcome.op_index + 1) + " (for " + outcome.path + ")";
}

// A registry change: "create set web (event/client/http/0): applied, 2 ops".
std::string change_text(const Outcome &outcome, const RegistryChangeRecord &change) {
  std::string text = change.action + " set " + change.name;
  if (!change.path.empty()) text += " (" + change.path + ")";
  // The switch has no default and names every Refusal, so a compiler that warns about unhandled
  // enumerators points here when one is added.
  switch (outcome.refusal) {
    case Refusal::kNone:
      return text + ": applied, " + std::to_string(outcome.ops.size()) + " ops" +
             (outcome.note.empty() ? "" : " (" + outcome.note + ")");
    case Refusal::kNotJournaled:
      return text + ": not made, its plan could not be journaled (" + outcome.note + ")";
    // detail is a uid unless it is one of two markers: -1 for the set's record, -2 for a directory
    // that would have had to be made. Any other value is printed as the owner's uid.
    case Refusal::kNotPermitted:
      return text + ": refused, uid " + std::to_string(outcome.peer.uid) + " does not own " +
             (outcome.detail == -1   ? "the set's record"
              : outcome.detail == -2 ? "a directory for it (none was made)"
                                     : "the set's directory (it belongs to uid " +
                                           std::to_string(outcome.detail) + ")");
    case Refusal::kChangeConflict:
      return text + ": refused, " + change.failure;
    case Refusal::kChangeFailed:
      return text + ": not made, " + change.failure +
             (outcome.note.empty() ? "" : " (" + outcome.note + ")");
    case Refusal::kTimeUp:
      return text + ": refused, its client stopped waiting " + std::to_string(outcome.detail) +
             " ms ago";
    // The change stands here, whereas what() words the same refusal of a plain request as not
    // applied and adds what the undo did.
    case Refusal::kNotRecorded:
      return text + ": made, but the audit log could not record it";
    case Refusal::kMalformed:
    case Refusal::kWrongType:
    case Refusal::kClientHungUp:
    case Refusal::kIdTooLong:
    case Refusal::kPathTooLong:
    case Refusal::kTooManyComponents:
    case Refusal::kOpFailed:
    case Refusal::kTimeRanOut:
    case Refusal::kSyncFailed:
    case Refusal::kBadMagic:
    case Refusal::kBadVersion:
    case Refusal::kBadLength:
    case Refusal::kOverBudget:
    case Refusal::kIncomplete:
    case Refusal::kExchangeTimedOut:
    case Refusal::kTooManyClients:
    case Refusal::kUidNotAllowed:
    case Refusal::kSetBusy:
    case Refusal::kTooManyOps:
    case Refusal::kOverOpBudget:
      break;  // not of a registry change
  }
  return text + ": refused";
}

// Refusals that can come before the ops are known leave out the "N ops: " lead, since op_count
// would say nothing true there.
std::string what(const Outcome &outcome) {
  if (outcome.change) return change_text(outcome, *outcome.change);
  const std::string ops = std::to_string(outcome.op_count) + " ops: ";
  switch (outcome.refusal) {
    case Refusal::kNone:
      return ops + "applied";
    case Refusal::kMalformed:
      return "refused, malformed request";
    case Refusal::kWrongType:
      return ops + "refused, request type " + std::to_string(outcome.detail) +
             " is not a certificate set change";
    case Refusal::kTimeUp:
      return ops + "refused, its client stopped waiting " + std::to_string(outcome.detail) +
             " ms ago";
    case Refusal::kClientHungUp:
      return ops + "refused, its client hung up";
    case Refusal::kIdTooLong:
      return ops + "refused, the id of " + op_at(outcome) + " is longer than " +
             std::to_string(cert_msg_wire::kMaxIdLength) + " bytes";
    case Refusal::kPathTooLong:
      return ops + "refused, the path of op " + std::to_string(outcome.op_index + 1) +
             " is longer than " + std::to_string(cert_msg_wire::kMaxPathLength) + " bytes";
    case Refusal::kTooManyComponents:
      return ops + "refused, the path of op " + std::to_string(outcome.op_index + 1) +
             " has more than " + std::to_string(cert_msg_wire::kMaxPathComponents) + " components";
    // Any negative detail means that there is no set directory; unlike in change_text(), -1 and -2
    // are not told apart.
    case Refusal::kNotPermitted:
      return ops + "refused, uid " + std::to_string(outcome.peer.uid) + " may not change " +
             outcome.path +
             (outcome.detail < 0
                  ? " (no set directory)"
                  : " (its set directory belongs to uid " + std::to_string(outcome.detail) + ")");
    case Refusal::kOpFailed:
      return ops + "not applied, " + op_at(outcome) + " failed; " + undo_text(outcome);
    // op_index equal to op_count means that every op was applied and time ran out before the
    // reply. With op_count 3, op_index 1 gives "before op 2 (for ...)" and op_index 3 gives
    // "before the answer".
    case Refusal::kTimeRanOut:
      return ops + "not applied, its client stopped waiting before " +
             (outcome.op_index < outcome.op_count ? op_at(outcome) : "the answer") + "; " +
             undo_text(outcome);
    case Refusal::kSyncFailed:
      return ops + "not applied, the set directory of " + outcome.path + " could not be synced; " +
             undo_text(outcome);
    case Refusal::kNotRecorded:
      return ops + "not applied, the audit log could not record it; " + undo_text(outcome);
    // The undo is mentioned only when ops were called; with none, "the 0 changes before it were
    // undone" would only confuse.
    case Refusal::kNotJournaled:
      return ops + "not applied, its plan could not be journaled (" + outcome.note + ")" +
             (outcome.ops.empty() ? "" : "; " + undo_text(outcome));
    case Refusal::kSetBusy:
      return ops + "refused, the set directory " + outcome.path + " of op " +
             std::to_string(outcome.op_index + 1) +
             " stayed locked by another process until its client stopped waiting";
    case Refusal::kBadMagic:
      return "refused, not a request frame";
    case Refusal::kBadVersion:
      return "refused a request of protocol version " + std::to_string(outcome.detail) +
             "; this service speaks versions " +
             std::to_string(cert_msg_wire::kOldestProtocolVersion) + " to " +
             std::to_string(cert_msg_wire::kProtocolVersion);
    case Refusal::kBadLength:
      return "refused, a request payload of " + std::to_string(outcome.detail) + " bytes (from " +
             std::to_string(cert_msg_wire::kRequestFixedSize) + " to " +
             std::to_string(cert_msg_wire::kMaxRequestPayload) + ")";
    // limit_name is appended as a C string, so whoever sets this refusal must set it too; its
    // default of nullptr can't be appended. The same holds for kTooManyClients.
    case Refusal::kOverBudget:
      return "refused a request of " + std::to_string(outcome.detail) +
             " bytes at its header: it would take the bytes held in incomplete requests past " +
             std::to_string(outcome.limit) + ", the most that " + outcome.limit_name + " allows";
    case Refusal::kTooManyOps:
      return ops + "refused, more than " + std::to_string(outcome.limit) +
             " ops, the most that --max-ops allows";
    // limit is what the uid has left and detail the whole budget: limit 5 and detail 100 read "has
    // 5 ops left of the 100 a minute".
    case Refusal::kOverOpBudget:
      return ops + "refused, uid " + std::to_string(outcome.peer.uid) + " has " +
             std::to_string(outcome.limit) + " ops left of the " + std::to_string(outcome.detail) +
             " a minute that --max-ops-per-uid-minute allows";
    case Refusal::kIncomplete:
      return "refused, the client hung up before its request was complete";
    case Refusal::kExchangeTimedOut:
      return "dropped, the exchange was not over within " + std::to_string(outcome.detail) + " ms";
    case Refusal::kTooManyClients:
      return "refused a client: " + std::to_string(outcome.detail) +
             " clients are connected, the most that " + outcome.limit_name + " allows";
    case Refusal::kUidNotAllowed:
      return "refused a client: its uid is not one of --allow-uid";
    case Refusal::kChangeConflict:
    case Refusal::kChangeFailed:
      break;  // only of a registry change, which change_text tells
  }
  return ops + "refused";
}

}  // namespace

// Many refusals share one wire reason, so the client learns the class of the failure while the log
// keeps the particulars. A version mismatch, for one, reaches the client as kMalformed, but the
// log line names the version.
cert_msg_wire::Reason Outcome::reason() const {
  using cert_msg_wire::Reason;
  switch (refusal) {
    case Refusal::kNone:
      return Reason::kNone;
    case Refusal::kOpFailed:
    case Refusal::kNotJournaled:
      return Reason::kNotApplied;
    case Refusal::kTimeRanOut:
      return Reason::kTimeRanOut;
    case Refusal::kSyncFailed:
      return Reason::kNotSynced;
    case Refusal::kNotRecorded:
      return Reason::kNotRecorded;
    case Refusal::kTimeUp:
    case Refusal::kSetBusy:
    case Refusal::kClientHungUp:
    case Refusal::kExchangeTimedOut:
      return Reason::kTimeUp;
    case Refusal::kNotPermitted:
      return Reason::kNotPermitted;
    case Refusal::kChangeConflict:
      return Reason::kConflict;
    case Refusal::kChangeFailed:
      return Reason::kNotApplied;
    case Refusal::kIdTooLong:
    case Refusal::kPathTooLong:
    case Refusal::kTooManyComponents:
    case Refusal::kBadLength:
    case Refusal::kOverBudget:
    case Refusal::kTooManyOps:
    case Refusal::kOverOpBudget:
    case Refusal::kTooManyClients:
    case Refusal::kUidNotAllowed:
      return Reason::kOverLimit;
    case Refusal::kMalformed:
    case Refusal::kWrongType:
    case Refusal::kBadMagic:
    case Refusal::kBadVersion:
    case Refusal::kIncomplete:
      return Reason::kMalformed;
  }
  // Reached only by a value outside the enumerators; it also gives every path a return value.
  return Reason::kMalformed;
}

// Superseded ops are not counted: another's change was left in place on purpose, so they don't
// make always_logged() return true.
size_t Outcome::undo_failures() const {
  size_t failures = 0;
  for (const OpResult &op : ops) failures += op.undo_failed ? 1 : 0;
  return failures;
}

std::string account(const Outcome &outcome) {
  std::string text = what(outcome);
  // With repeats at 4 the line ends in "(and 4 more like it since the last such line)".
  if (outcome.repeats > 0)
    text += " (and " + std::to_string(outcome.repeats) + " more like it since the last such line)";
  return text;
}

std::string log_line(const Outcome &outcome) {
  return "certsvc: uid " + std::to_string(outcome.peer.uid) + " pid " +
         std::to_string(outcome.peer.pid) + ": " + account(outcome);
}

// The first group is logged whatever became of the ops. The second is routine and needs --verbose,
// unless an undo failed and left an entry changed, which someone has to repair.
bool always_logged(const Outcome &outcome) {
  switch (outcome.refusal) {
    case Refusal::kNotPermitted:
    case Refusal::kIdTooLong:
    case Refusal::kPathTooLong:
    case Refusal::kTooManyComponents:
    case Refusal::kBadVersion:
    case Refusal::kBadLength:
    case Refusal::kOverBudget:
    case Refusal::kTooManyOps:
    case Refusal::kOverOpBudget:
    case Refusal::kTooManyClients:
    case Refusal::kUidNotAllowed:
    case Refusal::kSyncFailed:
    case Refusal::kNotRecorded:
    case Refusal::kChangeFailed:
    case Refusal::kNotJournaled:
    case Refusal::kSetBusy:
      return true;
    case Refusal::kChangeConflict:
    case Refusal::kNone:
    case Refusal::kMalformed:
    case Refusal::kWrongType:
    case Refusal::kTimeUp:
    case Refusal::kClientHungUp:
    case Refusal::kOpFailed:
    case Refusal::kTimeRanOut:
    case Refusal::kBadMagic:
    case Refusal::kIncomplete:
    case Refusal::kExchangeTimedOut:
      return outcome.undo_failures() > 0;
  }
  // A value outside the enumerators is logged rather than passed over in silence.
  return true;
}

namespace {

// A function-local static is built on first use, so the recorder can be set even while other
// globals are being initialized. Access to it takes no lock, so set it before other threads report
// outcomes.
OutcomeRecorder &recorder() {
  static OutcomeRecorder recorder;
  return recorder;
}

}  // namespace

// Passing nullptr leaves an empty std::function, which outcome_recorder_set() and report_outcome()
// both read as no recorder.
void set_outcome_recorder(OutcomeRecorder function) { recorder() = std::move(function); }

bool outcome_recorder_set() { return static_cast<bool>(recorder()); }

bool report_outcome(const Outcome &outcome, bool verbose) {
  // The recorder runs before the early return below, so outcomes that print nothing are still
  // recorded. The emptiness test must come first, because calling an empty std::function throws;
  // having no recorder counts as success.
  const bool recorded = !recorder() || recorder()(outcome);
  const bool always = always_logged(outcome);
  if (!always && !verbose) return recorded;
  // The newline is joined on first so that the whole line goes out in one fputs call.
  const std::string line = log_line(outcome) + "\n";
  fputs(line.c_str(), always ? stderr : stdout);
  return recorded;
}

}  // namespace certsvc
