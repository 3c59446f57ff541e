/*
 * Checks, once a commit has been made, that the set directories hold what its operations asked
 * for. settle_direct_commit lists and syncs each directory once, reduces the operations to the
 * last one for each path and id, and compares those with the listings. direct_commit_settled joins
 * the problems found into one tool failure and adds a hint to run repair.
 */
#include "direct_commit.h"

#include <glib.h>

#include <map>
#include <set>

#include "cert_util.h"
#include "errors.h"
#include "set_directory.h"
#include "text_output.h"

namespace certset {

std::vector<std::string> settle_direct_commit(const std::vector<Operation> &operations) {
  const std::string root = cert_util_get_cert_root_path();
  std::vector<std::string> problems;
  std::map<std::string, DirectoryListing> listings;
  for (const Operation &op : operations) {
    if (listings.count(op.path) != 0) continue;
    // Stored whatever its state, so an unreadable directory is not tried again for the next
    // operation on the same path.
    DirectoryListing &listing = listings[op.path] = list_set_directory(root, op.path);
    if (listing.state != DirectoryListing::State::kRead) continue;
    if (const int error = sync_set_directory(root, op.path))
      problems.push_back("cannot sync " + printable(op.path) + ": " + g_strerror(error));
  }
  // An id that is disabled and then enabled again at the same path (a
  // change of path back and forth) ends enabled.
  std::map<std::pair<std::string, std::string>, bool> last;
  // Later operations overwrite earlier ones: disable then enable of one id at one path leaves
  // true.
  for (const Operation &op : operations) last[{op.path, op.id}] = op.enable;
  for (const Operation &op : operations) {
    auto it = last.find({op.path, op.id});
    if (it == last.end() || it->second != op.enable) continue;
    // Each path and id is judged once; for enable, disable, enable, the first enable matches the
    // final state and the third operation finds no entry.
    last.erase(it);
    const DirectoryListing &listing = listings[op.path];
    const std::string entry = entry_name(op.id);
    const std::string where = printable(op.path);
    const std::string id = "'" + printable(op.id) + "'";
    // Without a listing, only an id that should be present is a problem; a disabled one counts as
    // gone.
    if (listing.state != DirectoryListing::State::kRead) {
      if (op.enable) problems.push_back(id + " missing: " + where + " has no directory");
      continue;
    }
    const bool present = listing.entries.count(entry) != 0;
    auto odd = listing.not_files.find(entry);
    if (op.enable && !present) {
      problems.push_back(id + " missing from " + where);
    } else if (op.enable && odd != listing.not_files.end()) {
      problems.push_back(id + " is a " + odd->second + " in " + where + ", not a file");
    } else if (!op.enable && present) {
      problems.push_back(id + " left in " + where);
    }
  }
  return problems;
}

bool direct_commit_settled(const Invocation &invocation, const std::string &what,
                           const std::vector<Operation> &operations) {
  // Without a server uid, or with no operations, nothing is compared and the commit counts as
  // settled.
  if (!invocation.server_uid || operations.empty()) return true;
  const std::vector<std::string> problems = settle_direct_commit(operations);
  if (problems.empty()) return true;
  std::string text;
  for (const std::string &problem : problems) text += (text.empty() ? "" : "; ") + problem;
  tool_failure(
      invocation, kCodeFailed,
      "committed " + what + ", but the directory does not hold what the commit applied: " + text);
  print_hint("'certset --server " + std::to_string(*invocation.server_uid) +
             " repair' makes the directory match the set, or says what it cannot");
  return false;
}

}  // namespace certset
