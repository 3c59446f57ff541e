// What certsvc does at its start, under its one-instance lock and before it
// serves anyone (rule 6 of the journal): each request that the journal
// holds without its commit point is rolled back, each that reached it is
// kept, both are recorded, and the journal is emptied.
#ifndef ROZEDUZARI_CERTSVC_RECOVERY_H
#define ROZEDUZARI_CERTSVC_RECOVERY_H

#include <string>
#include <vector>

#include "audit_log.h"
#include "journal.h"

namespace certsvc {

struct RecoveryReport {
  // One line per request found, for the service's log ("rolled back ...",
  // "kept ...").
  std::vector<std::string> lines;
};

// Recovers from bytes, what journal held when it was opened. audit_path is
// the audit log to look for commit points in (read whether or not this run
// writes it); log, when not nullptr, records the recovery. false with
// *error set when the journal cannot be judged or a prior state cannot be
// restored: the service must not start (the journal is left as it is).
bool recover(Journal &journal, const std::string &bytes, const std::string &audit_path,
             audit::Log *log, RecoveryReport *report, std::string *error);

// The line that stops a service whose journal cannot be recovered.
std::string unrecoverable_line(const std::string &journal_path, const std::string &error);

}  // namespace certsvc

#endif
