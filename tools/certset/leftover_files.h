// What killed saves of the set file leave beside it: the temp file of the
// replace, named after the set file, a dot and six of A-Z0-9. The library
// removes no such file, since a name cannot tell it from an administrator's
// copy; 'check' lists them and 'repair' removes them, saying which.
#ifndef CERTSET_LEFTOVER_FILES_H
#define CERTSET_LEFTOVER_FILES_H

#include <string>
#include <vector>

namespace certset {

// The regular files of that name beside set_file, looked at without
// following a link; full paths, sorted.
std::vector<std::string> leftover_temp_files(const std::string &set_file);

// Removes one of them when it is still a regular file; 0 or the errno.
int remove_leftover(const std::string &path);

}  // namespace certset

#endif
