// A set's directory below the certificate root, read the way the enabling
// functions reach it: one component at a time, never through a link.
#ifndef CERTSET_SET_DIRECTORY_H
#define CERTSET_SET_DIRECTORY_H

#include <set>
#include <string>
#include <vector>

namespace certset {

struct DirectoryListing {
  enum class State { kRead, kMissing, kBadPath } state;
  std::set<std::string> entries;  // when read
};

// Lists <root><path>/. A path with an empty, "." or ".." component or a
// leading "/" is a bad path; a component that is missing, not a directory or
// a link makes the directory missing.
DirectoryListing list_set_directory(const std::string &root, const std::string &path);

// Why the certificate root (given with or without its final "/") cannot be
// walked: a link or something other than a directory in its place, which the
// platform refuses too; "" otherwise, a missing root included.
std::string root_refusal(const std::string &root);

// A directory at set depth (function/actor/service/index) below the root.
struct FoundDirectory {
  std::string path;  // relative to the root, no trailing '/'
  std::set<std::string> entries;
};

// Every directory four levels below root, sorted by path. The walk never
// follows a link: a link at any level, and whatever is not a directory, is
// passed over.
std::vector<FoundDirectory> directories_at_set_depth(const std::string &root);

// The entry that enabling an id gives: [A-Za-z0-9._-] as they are, every
// other byte as %XX in upper-case hex.
std::string entry_name(const std::string &id);

}  // namespace certset

#endif
