// What a commit in server mode left in the set directories. The library
// enables and disables directly there and goes on past a failure of either
// (its result does not tell one), so certset looks for itself before it
// says that the change was applied.
#ifndef CERTSET_DIRECT_COMMIT_H
#define CERTSET_DIRECT_COMMIT_H

#include <string>
#include <vector>

#include "command_line.h"
#include "set_operations.h"

namespace certset {

// Syncs each set directory that the operations touched, once per
// directory, so that the entries reach the disk with the set file; then
// compares each directory with the operations: every enabled id's entry is
// a regular file there, every disabled id's entry is gone. One line per
// problem ("'c1' missing from event/client/http/0"), none when the
// directories agree.
std::vector<std::string> settle_direct_commit(const std::vector<Operation> &operations);

// In server mode, settles the operations that committing what commits
// (a set's name, "the client event sets") applied directly; when the
// directories do not show them, reports which ids and suggests 'repair',
// and returns false. True in client mode, where the service syncs and
// answers for itself.
bool direct_commit_settled(const Invocation &invocation, const std::string &what,
                           const std::vector<Operation> &operations);

}  // namespace certset

#endif
