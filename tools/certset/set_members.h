// Sets and their member lists as C++ values, copied out of the library's
// records, and the three kinds with the library calls that serve each.
#ifndef CERTSET_SET_MEMBERS_H
#define CERTSET_SET_MEMBERS_H

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rozeduzari.h"
#include "support/glib_ptr.h"

namespace certset {

using rozeduzari::UniqueStrv;
using UniqueSet = std::unique_ptr<CertSet, rozeduzari::ReleaseWith<cert_set_destroy_set>>;

// A member list: nullopt when the set has none, which is not an empty list.
using MemberList = std::optional<std::vector<std::string>>;

struct Kind {
  const char *name;  // "cert", "ca", "trusted"
  char **(*get)(const CertSet *);
  int (*insert)(CertSet *, char **);
  int (*known)(const char *);
};

// cert, ca, trusted: the order in which the library handles the kinds.
const std::array<Kind, 3> &kinds();
// The kinds that id is known as, in that order.
std::vector<std::string> kinds_of(const std::string &id);
// For a command that takes an id: when the registry knows no such id, a
// warning that says so (with the nearest known id), so that a typo does not
// read as an answer about a real id. True when it warned.
bool warn_if_unknown_id(const char *command, const std::string &id);

MemberList members(const CertSet *set, const Kind &kind);
// A new vector for the library, or nullptr for no list.
UniqueStrv to_strv(const MemberList &list);

struct SetView {
  std::string name;
  std::string path;
  int uid = 0;
  std::array<MemberList, 3> lists;  // in the order of kinds()
};
SetView view_of(const CertSet *set);

// Every registered set's name: sorted for output, or in the registry's own
// order, the one the library walks in.
std::vector<std::string> sorted_set_names();
std::vector<std::string> set_names_in_table_order();
std::vector<std::string> sorted_cert_ids();

// The library's client event set test: one of event/client/http,
// event/client/smtp and event/client/ftp anywhere in the path.
bool is_client_event_path(const std::string &path);

}  // namespace certset

#endif
