// What a hook is told of one change of the registry: on standard input one
// JSON object a line per entry that was made or taken away, in the order of
// the change; in its environment the event, the base directory, the set
// paths that changed and the audit record that ends the change.
#ifndef HOOKS_HOOK_EVENT_H
#define HOOKS_HOOK_EVENT_H

#include <optional>
#include <string>
#include <vector>

namespace hooks {

// One entry of a set directory, made (+) or taken away (-).
struct Change {
  std::optional<std::string> set;  // the set's name; none when no set has the path
  std::string path;
  std::string id;
  bool added = false;
  long long seq = 0;  // of its record in the audit log
};

struct Event {
  std::string name;  // request, create, set, delete, add-ca, remove-ca, repair, apply
  std::string base;
  std::vector<std::string> paths;  // each changed set path once, in the order of the changes
  long long seq = 0;               // the last audit record of the change; 0: none
  std::vector<Change> changes;
};

// The changes' lines: {"set", "set_encoded", "path", "path_encoded", "id",
// "id_encoded", "change": "+" or "-", "seq"}, each ended by a newline.
std::string input_of(const Event &event);

// The whole environment of a hook: CERTSET_EVENT, CERTSET_BASE,
// CERTSET_PATHS (the encoded paths, separated by spaces; an encoded path
// holds none), CERTSET_SEQ, and PATH and LANG of this process (PATH a
// plain system one when it has none). Nothing else of this process reaches
// a hook.
std::vector<std::string> environment_of(const Event &event);

// The paths of changes, each once, in the order of their first change.
std::vector<std::string> paths_of(const std::vector<Change> &changes);

}  // namespace hooks

#endif
