#include "set_check.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cert_util.h"
#include "leftover_files.h"
#include "properties_ids.h"
#include "registry_trust.h"

namespace certset {

SetCheck check_set(const std::string &root, SetView view, const std::set<std::string> &set_paths) {
  SetCheck check{std::move(view), "", DirectoryListing::State::kRead, {}, {}, {}};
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
      if (listing.entries.count(entry) == 0) {
        check.missing.push_back({kinds()[k].name, id, entry});
      } else if (auto odd = listing.not_files.find(entry); odd != listing.not_files.end()) {
        check.not_files.push_back({kinds()[k].name, id, entry, odd->second});
      }
    }
  }
  // A directory that another set needs (a set's path below this one) is
  // that set's, not a stray entry of this one.
  for (const std::string &entry : listing.entries)
    if (expected.count(entry) == 0 && !is_needed_by_a_set(check.view.path + "/" + entry, set_paths))
      check.stray.push_back(entry);
  return check;
}

namespace {

// The CAs of the properties file that a client event set lacks. The
// registry lists no CA ids itself; the ones that 'add-ca' made known and
// the file does not list are in every client event set already.
std::vector<LackingCa> client_sets_lacking_ca(const std::vector<SetCheck> &sets) {
  std::string unread;
  std::vector<std::string> known;
  for (const std::string &id : properties_file_ids(unread).value_or(std::vector<std::string>{}))
    if (cert_set_is_ca(id.c_str())) known.push_back(id);
  std::vector<LackingCa> lacking;
  for (const SetCheck &check : sets) {
    if (!is_client_event_path(check.view.path)) continue;
    const MemberList &ca = check.view.lists[1];
    LackingCa found{check.view.name, check.view.path, {}};
    for (const std::string &id : known)
      if (!ca || std::find(ca->begin(), ca->end(), id) == ca->end()) found.ids.push_back(id);
    if (!found.ids.empty()) lacking.push_back(std::move(found));
  }
  return lacking;
}

}  // namespace

bool RegistryCheck::ok() const {
  for (const SetCheck &check : sets)
    if (check.differs()) return false;
  return unclaimed.empty() && unsafe.empty() && temp_files.empty() && lacking_ca.empty() &&
         !journal_pending;
}

RegistryCheck check_registry() {
  RegistryCheck result;
  result.root = cert_util_get_cert_root_path();
  const std::vector<std::string> names = sorted_set_names();
  std::vector<SetView> views;
  std::set<std::string> paths;
  for (const std::string &name : names) {
    views.push_back(view_of(cert_set_lookup(name.c_str())));
    paths.insert(views.back().path);
  }
  // A set owner sees into its own set directories only (another owner's
  // are closed to it): its check is of its own sets.
  const bool own_sets_only = !registry_trust::trusted_uid(geteuid());
  for (SetView &view : views) {
    if (own_sets_only && view.uid != static_cast<int>(geteuid())) continue;
    result.sets.push_back(check_set(result.root, std::move(view), paths));
  }
  result.unclaimed = unclaimed_directories(result.root, paths);
  result.unsafe = unsafe_directories(result.root, paths);
  result.temp_files = leftover_temp_files(cert_util_get_cert_set_conf_full());
  result.lacking_ca = client_sets_lacking_ca(result.sets);
  std::set<std::string> differing;
  for (const SetCheck &check : result.sets)
    if (check.differs()) differing.insert(check.view.path);
  for (InterruptedCommit &commit : interrupted_commits()) {
    bool touched = false;
    for (const std::string &path : commit.paths) touched = touched || differing.count(path) > 0;
    if (touched) result.interrupted.push_back(std::move(commit));
  }
  result.journal_pending = service_journal_pending();
  return result;
}

}  // namespace certset
