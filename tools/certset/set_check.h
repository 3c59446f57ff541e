// The registry against the certificate root: for every set, the ids whose
// entry is missing from its directory or is no regular file, and the entries
// that no member explains; the directories that no set needs; the
// directories on the way to sets that a set owner could rename or replace;
// and the temp files that killed saves left beside the set file. 'check'
// prints this, 'repair' acts on it.
#ifndef CERTSET_SET_CHECK_H
#define CERTSET_SET_CHECK_H

#include <set>
#include <string>
#include <vector>

#include "interrupted_commit.h"
#include "set_directory.h"
#include "set_members.h"

namespace certset {

struct MissingEntry {
  const char *kind;  // the first list, in the order of kinds(), that holds the id
  std::string id;
  std::string entry;
};

// A member's entry that is there but is not what enabling makes.
struct OddEntry {
  const char *kind;
  std::string id;
  std::string entry;
  std::string what;  // "directory", "symbolic link", "FIFO", ...
};

struct SetCheck {
  SetView view;
  std::string directory;  // <root><path>/
  DirectoryListing::State state;
  std::vector<MissingEntry> missing;
  std::vector<OddEntry> not_files;
  std::vector<std::string> stray;

  bool differs() const {
    return state != DirectoryListing::State::kRead || !missing.empty() || !not_files.empty() ||
           !stray.empty();
  }
};

// A client event set without every CA that the properties file lists: one
// added to the file after the set was made. 'certset add-ca ID' adds it.
struct LackingCa {
  std::string name;
  std::string path;
  std::vector<std::string> ids;  // sorted
};

struct RegistryCheck {
  std::string root;
  std::vector<SetCheck> sets;             // sorted by name
  std::vector<FoundDirectory> unclaimed;  // sorted by path
  std::vector<UnsafeDirectory> unsafe;    // sorted by path
  std::vector<std::string> temp_files;    // full paths, sorted
  std::vector<LackingCa> lacking_ca;      // sorted by name
  // Server-mode commits stopped before their save, that touched a set
  // that differs from its directory.
  std::vector<InterruptedCommit> interrupted;
  bool journal_pending = false;  // certsvc's journal holds a request, and no certsvc runs
  bool ok() const;
};

// The open registry against the certificate root.
RegistryCheck check_registry();

// Each set's directory against its lists alone.
SetCheck check_set(const std::string &root, SetView view, const std::set<std::string> &set_paths);

}  // namespace certset

#endif
