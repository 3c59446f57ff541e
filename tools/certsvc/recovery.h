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
#include "rozeduzari.h"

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

// An entry that recovery (or a registry change's own settling) gave a
// state: left_alone when it is not one that enabling makes.
struct RestoredEntry {
  const JournalPlan::Entry *entry;
  bool left_alone;
};

// A registry change's plan judged by the set file, under the registry's
// lock: its set's record as the change saves it (kSaved: the entries get
// the states the change leaves, the set's directory goes where the change
// deletes it), as it was before (kNotSaved: the entries get their prior
// states back where they are still as the change left them, the directory
// comes back or goes as before), or neither (kNeither: another commit came
// between; nothing is touched, so that its change stays).
struct RegistrySettlement {
  enum class Judged { kSaved, kNotSaved, kNeither } judged = Judged::kNeither;
  std::vector<RestoredEntry> restored;
};
// A set's record as the open registry holds it (absent for nullptr).
SetRecord set_record_of(const CertSet *set);
bool settle_registry_plan(const JournalPlan &plan, RegistrySettlement *settlement,
                          std::string *error);

// The line that stops a service whose journal cannot be recovered.
std::string unrecoverable_line(const std::string &journal_path, const std::string &error);

}  // namespace certsvc

#endif
