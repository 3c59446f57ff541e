// What to change after a refusal or a failure that the library reported:
// the file or directory concerned, its owner, group and mode, the system's
// reason, and the setting that decides it.
#ifndef CERTSET_PERMISSION_HINT_H
#define CERTSET_PERMISSION_HINT_H

#include <string>

namespace certset {

// For a file or directory that this process may not open or write: who owns
// it and who may, and how a registry for a group is made.
std::string access_hint(const std::string &path);

// After a load of the registry failed with message: where to look (the
// recovery steps for a damaged set file); "" when there is nothing to add.
std::string load_failure_hint(const std::string &message);

// After a commit or a save failed with message: why, and what to change;
// "" when there is nothing to add.
std::string failure_hint(const std::string &message);

// After a commit failed without a recorded error (the library sets the set
// file's mode without a message of its own): why the save could not be
// done, found by looking at the base directory and the set file; "" when
// nothing there explains it.
std::string unreported_save_hint();

}  // namespace certset

#endif
