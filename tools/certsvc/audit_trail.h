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

class AuditTrail {
 public:
  explicit AuditTrail(audit::Settings settings) : log_(std::move(settings)) {}
  // Appends and syncs the outcome's records; false (with a warning logged)
  // when they could not be written.
  bool record(const Outcome &outcome) { return log_.append(audit_entries(outcome)); }
  // The same, with the wait for the log's lock ending at the request's
  // deadline (CLOCK_MONOTONIC, microseconds): kTooLate when it passed first.
  audit::Log::Status record(const Outcome &outcome, int64_t deadline_us, std::string *error) {
    return log_.append(audit_entries(outcome), deadline_us, error);
  }
  audit::Log &log() { return log_; }

 private:
  audit::Log log_;
};

}  // namespace certsvc

#endif
