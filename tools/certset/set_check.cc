#include "set_check.h"

#include <set>
#include <utility>

#include "cert_util.h"

namespace certset {

namespace {

SetCheck check_set(const std::string &root, SetView view) {
  SetCheck check{std::move(view), "", DirectoryListing::State::kRead, {}, {}};
  check.directory = root + check.view.path + "/";
  const DirectoryListing listing = list_set_directory(root, check.view.path);
  check.state = listing.state;

  // Every member's entry once, in the order of the lists.
  std::set<std::string> expected;
  for (size_t k = 0; k < kinds().size(); ++k) {
    const MemberList &list = check.view.lists[k];
    if (!list) continue;
    for (const std::string &id : *list) {
      const std::string entry = entry_name(id);
      if (!expected.insert(entry).second) continue;
      if (listing.entries.count(entry) == 0) check.missing.push_back({kinds()[k].name, id, entry});
    }
  }
  for (const std::string &entry : listing.entries)
    if (expected.count(entry) == 0) check.stray.push_back(entry);
  return check;
}

}  // namespace

bool RegistryCheck::ok() const {
  for (const SetCheck &check : sets)
    if (check.differs()) return false;
  return unclaimed.empty();
}

RegistryCheck check_registry() {
  RegistryCheck result;
  result.root = cert_util_get_cert_root_path();
  std::set<std::string> claimed;
  for (const std::string &name : sorted_set_names()) {
    result.sets.push_back(check_set(result.root, view_of(cert_set_lookup(name.c_str()))));
    claimed.insert(result.sets.back().view.path);
  }
  for (FoundDirectory &found : directories_at_set_depth(result.root))
    if (claimed.count(found.path) == 0) result.unclaimed.push_back(std::move(found));
  return result;
}

}  // namespace certset
