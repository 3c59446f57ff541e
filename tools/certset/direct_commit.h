// What a commit in server mode left in the set directories. The library
// enables and disables directly there and goes on past a failure of either
// (its result does not tell one), so certset looks for itself before it
// says that the change was applied.
#ifndef CERTSET_DIRECT_COMMIT_H
#define CERTSET_DIRECT_COMMIT_H

#include <string>
#include <vector>

#include "set_operations.h"

namespace certset {

// Syncs each set directory that the operations touched, once per
// directory, so that the entries reach the disk with the set file; then
// compares each directory with the operations: every enabled id's entry is
// a regular file there, every disabled id's entry is gone. One line per
// problem ("'c1' missing from event/client/http/0"), none when the
// directories agree.
std::vector<std::string> settle_direct_commit(const std::vector<Operation> &operations);

}  // namespace certset

#endif
