// certsvc's records in the audit log: made from the outcome of each request
// or refused connection, the same outcome that its log line is made from.
#ifndef ROZEDUZARI_CERTSVC_AUDIT_TRAIL_H
#define ROZEDUZARI_CERTSVC_AUDIT_TRAIL_H

#include <vector>

#include "audit_entry.h"
#include "audit_log.h"
#include "outcome.h"

namespace certsvc {

// One record per op called, in order, then one per undo, in the order of
// the undo; a request refused before any op, or a connection refused, is
// one record. Each names the peer's uid and pid and the verdict, with the
// log line's reason when it was not applied.
std::vector<audit::Entry> audit_entries(const Outcome &outcome);

// The records of a request go to the log in pieces of at most this many, so
// that what they take in memory stays bounded whatever the size of the
// request (a record in the making costs some 3 KB).
constexpr size_t kRecordsPerAppend = 1024;

class AuditTrail {
 public:
  explicit AuditTrail(audit::Settings settings) : log_(std::move(settings)) {}
  // Appends the outcome's records, one piece of kRecordsPerAppend after the
  // other, and syncs them once all are written; false (with a warning
  // logged) when they could not be written. A failed piece ends the
  // append: the pieces before it stay in the log.
  bool record(const Outcome &outcome) {
    return record(outcome, audit::Log::kNoDeadline, nullptr) == audit::Log::Status::kRecorded;
  }
  // The same, with the wait for the log's lock ending at the request's
  // deadline (CLOCK_MONOTONIC, microseconds): kTooLate when it passed first.
  audit::Log::Status record(const Outcome &outcome, int64_t deadline_us, std::string *error);
  audit::Log &log() { return log_; }

  // The seqs of the records of the outcome recorded last; both 0 when it
  // could not be recorded.
  struct Seqs {
    long long first = 0;
    long long last = 0;
  };
  Seqs last_recorded() const { return recorded_; }
  const audit::Settings &settings() const { return log_.settings(); }

 private:
  audit::Log log_;
  Seqs recorded_;
};

}  // namespace certsvc

#endif
