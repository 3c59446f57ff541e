// The desired-state file that 'certset export' writes and 'certset apply'
// reads: a key file, one group per set, every name, path component and id
// in the registry's encoded form, so that any byte comes back as it was.
//
//   # comment
//   [http-client]
//   path=event/client/http/0
//   uid=0
//   all-ca=true
//   cert=device-key;
//   trusted=
//
// The group is the encoded set name. path is function/actor/service, with
// or without the index; uid is the owner; cert, ca and trusted are lists of
// encoded ids, each ended by ';' (the last one may go without), an empty
// value an empty list, a list left out one that apply leaves as it is.
// all-ca, for a client event set, keeps its ca list every CA the machine
// knows (the default) or, with false, the file's own ca list.
#ifndef CERTSET_DESIRED_STATE_H
#define CERTSET_DESIRED_STATE_H

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certset {

// cert, ca, trusted: the keys of the three lists, in the library's order.
extern const std::array<const char *, 3> kDesiredListKeys;

struct DesiredList {
  int line = 0;
  std::vector<std::string> ids;  // decoded, in the file's order
};

struct DesiredSet {
  std::string name;  // decoded
  int line = 0;      // of the group's header
  // function, actor, service and, when given, the index, decoded.
  std::vector<std::string> path;
  int path_line = 0;
  std::optional<int> uid;
  int uid_line = 0;
  std::optional<bool> all_ca;
  int all_ca_line = 0;
  std::array<std::optional<DesiredList>, 3> lists;  // nullopt: left out
};

// A line that cannot be read, or a set that cannot be brought about.
struct FileProblem {
  int line;
  std::string message;
};

// The sets of the file in its order, every problem of the text appended to
// problems (all of them, not only the first); the sets are meaningful only
// when no problem was added. Reads nothing but text.
std::vector<DesiredSet> parse_desired_state(std::string_view text,
                                            std::vector<FileProblem> &problems);

// One set as export writes it: the path whole, lists that the set does not
// have left out, all-ca written for a client event set.
struct ExportedSet {
  std::string name;
  std::string path;
  int uid = 0;
  std::optional<bool> all_ca;
  std::array<std::optional<std::vector<std::string>>, 3> lists;
};

// The file: header (each line written after "# "), then a group per set.
std::string write_desired_state(const std::vector<std::string> &header,
                                const std::vector<ExportedSet> &sets);

// "a/b/c/0" from its components, and the components of a path.
std::string joined_path(const std::vector<std::string> &components);
std::vector<std::string> path_components(const std::string &path);

}  // namespace certset

#endif
