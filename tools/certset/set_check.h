// The registry against the certificate root: for every set, the ids whose
// entry is missing from its directory and the entries that no member
// explains; and the directories at set depth that no set's path names.
// 'check' prints this, 'repair' acts on it.
#ifndef CERTSET_SET_CHECK_H
#define CERTSET_SET_CHECK_H

#include <string>
#include <vector>

#include "set_directory.h"
#include "set_members.h"

namespace certset {

struct MissingEntry {
  const char *kind;  // the first list, in the order of kinds(), that holds the id
  std::string id;
  std::string entry;
};

struct SetCheck {
  SetView view;
  std::string directory;  // <root><path>/
  DirectoryListing::State state;
  std::vector<MissingEntry> missing;
  std::vector<std::string> stray;

  bool differs() const {
    return state != DirectoryListing::State::kRead || !missing.empty() || !stray.empty();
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
  std::vector<LackingCa> lacking_ca;      // sorted by name
  bool ok() const;
};

// The open registry against the certificate root.
RegistryCheck check_registry();

}  // namespace certset

#endif
