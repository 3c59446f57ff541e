// The changes that a run of hooks tells of, read back from the audit log,
// which already holds them: the records of the enables and disables that a
// request or command made. The writer of those records does no work for
// its hooks beyond noting the sequence numbers of what it wrote.
#ifndef HOOKS_CHANGE_LOG_H
#define HOOKS_CHANGE_LOG_H

#include <optional>
#include <string>
#include <vector>

#include "hook_event.h"

namespace hooks {

// Whose records tell of a change: the writer ("certsvc", "certset") and,
// when given, the pid that its records name (certsvc names its peer's).
struct RecordSource {
  std::string source;
  std::optional<long long> pid;
};

// Appends to changes the entries that the records of from with seq in
// [first, last] made or took away, in log order: each "op" record of an
// enable or disable that was applied (an op that found its entry already so,
// or whose request was undone or refused, changed nothing). Reads the log's
// files from the newest back to the one that holds first. false with the
// reason when a file of the log cannot be read.
bool changes_in_log(const std::string &log_path, long long first, long long last,
                    const RecordSource &from, std::vector<Change> *changes, std::string *error);

// The seq of the last record of the log; 0 when it has none yet.
long long last_seq_in_log(const std::string &log_path);

// Gives each change the name of the set that has its path in the set file,
// which is read without the registry lock: the file is only ever replaced
// whole. A path that no set has keeps no name.
void name_sets(const std::string &set_file, std::vector<Change> *changes);

}  // namespace hooks

#endif
