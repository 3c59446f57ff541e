// A set's directory below the certificate root, read the way the enabling
// functions reach it: one component at a time, never through a link below
// the root (the root itself may be a link that root or the service's user
// made).
#ifndef CERTSET_SET_DIRECTORY_H
#define CERTSET_SET_DIRECTORY_H

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace certset {

struct DirectoryListing {
  enum class State { kRead, kMissing, kBadPath } state;
  std::set<std::string> entries;  // when read
  // The entries that are no regular file, as enabling makes them, with what
  // they are instead: "directory", "symbolic link", "FIFO", "socket" or
  // "device".
  std::map<std::string, std::string> not_files;
};

// Lists <root><path>/. A path with an empty, "." or ".." component or a
// leading "/" is a bad path; a component that is missing, not a directory or
// a link makes the directory missing.
DirectoryListing list_set_directory(const std::string &root, const std::string &path);

// Flushes <root><path>/ (its entries) to the disk; 0, or the errno of the
// open or the sync.
int sync_set_directory(const std::string &root, const std::string &path);

// Why the certificate root (given with or without its final "/") cannot be
// walked: a link that neither root nor the service's user owns, or
// something other than a directory in its place, which the platform
// refuses too; "" otherwise, a missing root included.
std::string root_refusal(const std::string &root);

// A directory below the root that no set needs.
struct FoundDirectory {
  std::string path;  // relative to the root, no trailing '/'
  std::set<std::string> entries;
};

// The directories at set depth (function/actor/service/index) or deeper
// that no set needs: each is no set's directory, holds none below it and
// lies on the way to none, whatever the depth of the sets' paths. Sorted by
// path; what lies below a reported directory is not reported again. The
// walk never follows a link: a link at any level, and whatever is not a
// directory, is passed over.
std::vector<FoundDirectory> unclaimed_directories(const std::string &root,
                                                  const std::set<std::string> &set_paths);

// Whether path is a set's directory or lies on the way to one.
bool is_needed_by_a_set(const std::string &path, const std::set<std::string> &set_paths);

// A directory between the root and a set's directory that a set owner could
// rename or replace: one of the directories above the service directory
// (function, actor) that belongs to anyone but root or the service's user,
// or that group or others may write.
struct UnsafeDirectory {
  std::string path;  // relative to the root
  uid_t uid;
  mode_t mode;  // permission bits
};

// Every such directory on the way to the sets' paths, sorted by path.
std::vector<UnsafeDirectory> unsafe_directories(const std::string &root,
                                                const std::set<std::string> &set_paths);

// Gives <root><path> to root, group 0, mode 0755, reached without following
// a link; 0 or the errno of the step that failed.
int give_to_root(const std::string &root, const std::string &path);
// Makes the missing directory of a set (function/actor/service/N) as the
// library's create does: the parent the owner uid's with group 0 (made when
// missing), the set's directory mode 0750 with the parent's owner and group;
// nothing below the root is followed. 0, or an errno (EPERM: a parent of
// another owner).
int make_set_directory(const std::string &root, const std::string &path, int uid);

// The entry that enabling an id gives: [A-Za-z0-9._-] as they are, every
// other byte as %XX in upper-case hex.
std::string entry_name(const std::string &id);

}  // namespace certset

#endif
