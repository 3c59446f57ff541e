// What a stopped writer left half done. A server-mode certset appends each
// enable and disable to the audit log as it makes it and its command's own
// record after the save of the set file: op records of a pid that no
// command record of that pid follows are a commit stopped between its
// changes to the directories and its save, which left the directories ahead
// of the set file. certsvc's journal (certsvc.journal in the base
// directory), not empty while no certsvc holds it, is a request that the
// service was applying when it stopped; its next start rolls it back.
#ifndef CERTSET_INTERRUPTED_COMMIT_H
#define CERTSET_INTERRUPTED_COMMIT_H

#include <set>
#include <string>
#include <vector>

namespace certset {

struct InterruptedCommit {
  long long pid = 0;
  std::string command;  // "set", "add-ca", ...
  std::string time;     // of its first change
  std::set<std::string> paths;
};

// The interrupted server-mode commits that the audit log shows, oldest
// first; none when there is no log.
std::vector<InterruptedCommit> interrupted_commits();

// certsvc's journal: true when it holds a request and no certsvc has it
// open.
bool service_journal_pending();
// Empties certsvc's journal, once the directories follow the set file; false
// with *error set when it cannot (a certsvc holds it: nothing is done).
bool empty_service_journal(std::string *error);

}  // namespace certset

#endif
