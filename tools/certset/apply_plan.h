// What 'certset apply' will do: a pure function of the registry as loaded
// and the desired-state file, made in full before anything changes, then
// printed and applied step by step in its order.
#ifndef CERTSET_APPLY_PLAN_H
#define CERTSET_APPLY_PLAN_H

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desired_state.h"
#include "set_members.h"

namespace certset {

// The registry as the plan sees it.
struct RegistryState {
  std::vector<SetView> sets;
  std::array<std::set<std::string>, 3> known;  // the ids known per kind
  int new_set_uid = 0;                         // the owner a new set gets
  std::array<std::string, 2> actors = {"client", "server"};
};

struct PlanOptions {
  bool prune = false;  // remove the sets that the file does not name
  bool replace = false;  // a set whose path or owner differs: remove, then create
  // With prune, only those of this owner (a set owner may change no other).
  std::optional<int> prune_owner;
};

enum class StepAction { kRemove, kCreate, kUpdate, kReplace };

struct IdChange {
  size_t kind;  // in the order of kDesiredListKeys
  bool added;
  std::string id;
};

struct Step {
  StepAction action;
  std::string name;
  std::string old_path;  // the registered set's (remove, update, replace)
  std::string new_path;  // the path after the step (create, update, replace)
  int uid = 0;           // the owner after the step
  // function, actor, service of a set to make (create, replace).
  std::array<std::string, 3> base;
  // The lists to give the set, each the whole list; nullopt where the step
  // leaves the list as it is (or, for a new set, as creation makes it). An
  // inner nullopt does not occur: a file cannot take a list away.
  std::array<std::optional<std::vector<std::string>>, 3> lists;
  // Every id that joins or leaves a list, removals first, per kind; and
  // the kinds whose list is made where there was none.
  std::vector<IdChange> changes;
  std::vector<size_t> lists_made;
};

struct Plan {
  std::vector<Step> steps;  // removals first, then the sets by name
  size_t unchanged = 0;     // sets of the file that already match
  bool empty() const { return steps.empty(); }
};

// The plan, or the problems (each with the file's line) for which the file
// is refused whole; problems is left empty when the plan can be applied.
Plan make_plan(const RegistryState &registry, const std::vector<DesiredSet> &file,
               const PlanOptions &options, std::vector<FileProblem> &problems);

const char *action_name(StepAction action);  // "create", "update", ...

}  // namespace certset

#endif
