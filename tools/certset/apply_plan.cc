/*
 * Compares the loaded registry with the sets a file asks for and turns the difference into ordered
 * steps, or into problems that refuse the file whole. One Planner first checks all file sets
 * against the known ids and actors, then plans removals for pruning, then a creation, replacement
 * or update per file set in name order. Paths for new sets are worked out last, because the index
 * a set gets depends on the steps before it. Each step carries both the single id changes, for
 * display, and the whole lists to apply.
 */
#include "apply_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include <glib.h>

#include "text_output.h"

namespace certset {

namespace {

using IdList = std::optional<std::vector<std::string>>;

bool holds(const std::vector<std::string> &ids, const std::string &id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The index that creating a set under base would pick while the registry
// holds the sets of paths: as the library picks it, the smallest one that
// no set counted for the base uses. A set is counted when its path holds
// the base anywhere, and its index is read as strtol reads the text one
// byte past the base's length.
unsigned int next_index(const std::string &base, const std::map<std::string, std::string> &paths) {
  // n sets use at most n indexes, so one of 0 to n is free. With n + 1 flags the search below
  // needs no bound check.
  const size_t n = paths.size();
  std::vector<bool> used(n + 1);
  for (const auto &[name, path] : paths) {
    // The match is not anchored: "xa/client/b/3" counts for the base "a/client/b" too. Its index
    // is then read from byte 11, "/3", which strtol turns into 0, so 0 is taken.
    if (path.find(base) == std::string::npos) continue;
    const long index = path.size() < base.size() + 1
                           ? 0
                           : std::strtol(path.c_str() + base.size() + 1, nullptr, 10);
    // An index above n cannot change the result, since a smaller one is free. With 0, 1 and 3 in
    // use, n is at least 3 and the answer is 2.
    if (index >= 0 && static_cast<size_t>(index) <= n) used[static_cast<size_t>(index)] = true;
  }
  unsigned int index = 0;
  while (used[index]) ++index;
  return index;
}

// The path without its last part: "web/client/http/2" gives "web/client/http". A path with no
// slash comes back whole.
std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

// The ids that left (removed first) and joined one list.
void list_changes(size_t kind, const IdList &before, const std::vector<std::string> &after,
                  Step &step) {
  // No list and an empty list are different states. Noting the kind here lets change() see that a
  // step making an empty list does something, although it adds no id.
  if (!before) step.lists_made.push_back(kind);
  if (before)
    for (const std::string &id : *before)
      if (!holds(after, id)) step.changes.push_back({kind, false, id});
  // From {a, b} to {b, c} the result is a removed, then c added. Where there was no list, all of
  // the new ids count as added.
  for (const std::string &id : after)
    if (!before || !holds(*before, id)) step.changes.push_back({kind, true, id});
}

// What the file asks of one set, checked against what the machine knows.
struct Wanted {
  // Points into the caller's vector, which must outlive the planning.
  const DesiredSet *file;
  std::string base;  // function/actor/service
  bool client_event;
  // Per kind the whole list the set must end with; nullopt: as it is.
  std::array<IdList, 3> lists;
};

// Made for one run: plan_ gathers the steps and the unchanged count as the methods go, and
// problems found on the way go to the caller's vector. The registry, options and problems are held
// by reference and must outlive the planner.
class Planner {
 public:
  Planner(const RegistryState &registry, const PlanOptions &options,
          std::vector<FileProblem> &problems)
      : registry_(registry), options_(options), problems_(problems) {}

  Plan run(const std::vector<DesiredSet> &file) {
    for (const SetView &set : registry_.sets) registered_[set.name] = &set;
    std::vector<Wanted> wanted;
    for (const DesiredSet &set : file) wanted.push_back(want(set));
    // The whole file is checked before stopping, so that one run reports the bad ids and actors of
    // all its sets. The steps below can then rely on known ids.
    if (!problems_.empty()) return plan_;

    std::vector<Step> removals;
    std::vector<Step> others;
    std::map<std::string, const Wanted *> by_name;
    // Filled only once wanted is complete, because the map points at its elements and a growing
    // vector would move them.
    for (const Wanted &set : wanted) by_name[set.file->name] = &set;
    if (options_.prune)
      for (const SetView &set : registry_.sets)
        if (by_name.count(set.name) == 0 &&
            (!options_.prune_owner || *options_.prune_owner == set.uid))
          removals.push_back(removal(set));
    // The map is sorted by name, which gives creations, updates and replacements their order
    // without a further sort.
    for (const auto &[name, set] : by_name) {
      auto registered = registered_.find(name);
      if (registered == registered_.end()) {
        others.push_back(creation(*set, StepAction::kCreate, nullptr));
      } else if (std::optional<Step> step = change(*set, *registered->second)) {
        others.push_back(std::move(*step));
      }
    }
    std::sort(removals.begin(), removals.end(),
              [](const Step &a, const Step &b) { return a.name < b.name; });
    // Removals go first so that the indexes they free can be used by the sets made after them.
    for (Step &step : removals) plan_.steps.push_back(std::move(step));
    for (Step &step : others) plan_.steps.push_back(std::move(step));
    // This can still find problems, with indexes the file asks for. The steps are then dropped, so
    // a refused file leaves nothing to carry out.
    place_new_sets(by_name);
    if (!problems_.empty()) plan_.steps.clear();
    return plan_;
  }

 private:
  void problem(int line, const std::string &message) { problems_.push_back({line, message}); }

  Wanted want(const DesiredSet &set) {
    // The base takes the first three parts of the path; a fourth part, the index, is looked at in
    // change() and place_new_sets().
    Wanted wanted{&set, joined_path({set.path[0], set.path[1], set.path[2]}), false, {}};
    wanted.client_event = is_client_event_path(wanted.base);
    const std::string &actor = set.path[1];
    if (actor != registry_.actors[0] && actor != registry_.actors[1])
      problem(set.path_line, printable(set.name) + ": the actor must be " + registry_.actors[0] +
                                 " or " + registry_.actors[1] + ", not '" + printable(actor) + "'");
    for (size_t kind = 0; kind < set.lists.size(); ++kind) {
      if (!set.lists[kind]) continue;
      for (const std::string &id : set.lists[kind]->ids)
        if (registry_.known[kind].count(id) == 0)
          problem(set.lists[kind]->line, printable(set.name) + ": '" + printable(id) +
                                             "' is not a known " + kDesiredListKeys[kind] + " id");
      wanted.lists[kind] = set.lists[kind]->ids;
    }
    // Giving all-ca at all is refused for other sets, even as all-ca=false.
    if (set.all_ca && !wanted.client_event)
      problem(set.all_ca_line, printable(set.name) +
                                   ": all-ca is for client event sets only (a path with "
                                   "event/client/http, event/client/smtp or event/client/ftp)");
    // A client event set whose group does not mention all-ca is treated as all-ca=true: its CA
    // list becomes every known CA, and a ca line of its own is a contradiction. With all-ca=false
    // the file's ca list stands, or the present one is left alone if the file gives none.
    if (wanted.client_event && set.all_ca.value_or(true)) {
      if (set.lists[1])
        problem(set.lists[1]->line, printable(set.name) +
                                        ": a client event set keeps every CA unless its group "
                                        "says all-ca=false; give that, or leave ca out");
      wanted.lists[1] = every_ca();
    }
    return wanted;
  }

  // The ids come out sorted, as std::set keeps them. creation() compares two results of this
  // method, so the order has to be the same from call to call.
  std::vector<std::string> every_ca() const {
    return std::vector<std::string>(registry_.known[1].begin(), registry_.known[1].end());
  }

  // The lists a new set starts with, as creation makes them.
  std::array<IdList, 3> created_lists(const Wanted &set) const {
    std::array<IdList, 3> lists;
    if (set.client_event) lists[1] = every_ca();
    return lists;
  }

  // new_path stays empty, as the set has no path after the step. All ids of its lists are put down
  // as leaving.
  Step removal(const SetView &set) {
    Step step{StepAction::kRemove, set.name, set.path, "", set.uid, {}, {}, {}, {}};
    for (size_t kind = 0; kind < set.lists.size(); ++kind)
      if (set.lists[kind])
        for (const std::string &id : *set.lists[kind]) step.changes.push_back({kind, false, id});
    return step;
  }

  // What creation refuses, found before anything changes: a name that is
  // not UTF-8, a function or service that is no portable file name.
  void check_creatable(const DesiredSet &set) {
    // The length is passed, so a NUL byte inside the name fails the check as well.
    if (!g_utf8_validate(set.name.data(), static_cast<gssize>(set.name.size()), nullptr))
      problem(set.line, printable(set.name) + ": a new set's name must be UTF-8");
    // Part 1, the actor, is left out: want() has already held it to one of two fixed words.
    for (const size_t part : {size_t{0}, size_t{2}}) {
      const std::string &name = set.path[part];
      const bool portable = name != "." && name != ".." && name.size() <= 255 &&
                            std::all_of(name.begin(), name.end(), [](char c) {
                              return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-';
                            });
      if (!portable)
        problem(set.path_line, printable(set.name) + ": '" + printable(name) +
                                   "' cannot name a new set's directory (A-Z, a-z, 0-9, '.', "
                                   "'_' and '-' only, 255 bytes at most)");
    }
  }

  // Serves both new sets and replacements; old is null for a new one. new_path is left empty until
  // place_new_sets() fills it in.
  Step creation(const Wanted &set, StepAction action, const SetView *old) {
    check_creatable(*set.file);
    Step step{action,
              set.file->name,
              old ? old->path : "",
              "",
              registry_.new_set_uid,
              {set.file->path[0], set.file->path[1], set.file->path[2]},
              {},
              {},
              {}};
    // The owner of a set made now cannot be chosen by the file, so a different uid there is
    // refused before anything is removed.
    if (set.file->uid && *set.file->uid != registry_.new_set_uid)
      problem(set.file->uid_line,
              printable(set.file->name) + ": the file's owner is uid " +
                  std::to_string(*set.file->uid) + ", but a set made now belongs to uid " +
                  std::to_string(registry_.new_set_uid) + " (the caller, or --server UID)");
    const std::array<IdList, 3> start = created_lists(set);
    // A replacement shows all the old ids as removed and then all the new ones as added, so an id
    // held by both the old and the new set appears twice.
    if (old != nullptr) step.changes = removal(*old).changes;
    for (size_t kind = 0; kind < set.lists.size(); ++kind) {
      const IdList &final_list = set.lists[kind] ? set.lists[kind] : start[kind];
      // A list that creation makes by itself is not sent again. For a client event set that keeps
      // every CA, lists[1] stays nullopt while the changes still show those CAs as added.
      if (set.lists[kind] && set.lists[kind] != start[kind]) step.lists[kind] = set.lists[kind];
      if (final_list) list_changes(kind, std::nullopt, *final_list, step);
    }
    return step;
  }

  // Gives a step, or nullopt in two cases: the set already matches and is counted as unchanged, or
  // the file asks for another path or owner without --replace and a problem is noted.
  std::optional<Step> change(const Wanted &set, const SetView &old) {
    // With four parts the index must agree too. With three, "web/client/http" matches a set at
    // "web/client/http/2", whatever its index.
    const bool path_matches = set.file->path.size() == 4 ? old.path == joined_path(set.file->path)
                                                         : base_of(old.path) == set.base;
    const bool owner_matches = !set.file->uid || *set.file->uid == old.uid;
    if (!path_matches || !owner_matches) {
      if (options_.replace) return creation(set, StepAction::kReplace, &old);
      if (!path_matches)
        problem(set.file->path_line, printable(old.name) + ": the file's path " +
                                         printable(joined_path(set.file->path)) +
                                         " is not the set's path " + printable(old.path) +
                                         " (--replace removes the set and makes it again)");
      if (!owner_matches)
        problem(set.file->uid_line, printable(old.name) + ": the file's owner is uid " +
                                        std::to_string(*set.file->uid) + ", the set's uid " +
                                        std::to_string(old.uid) +
                                        " (--replace removes the set and makes it again)");
      return std::nullopt;
    }
    // An update keeps path and owner, hence the same path as both old and new.
    Step step{StepAction::kUpdate, old.name, old.path, old.path, old.uid, {}, {}, {}, {}};
    for (size_t kind = 0; kind < set.lists.size(); ++kind) {
      if (!set.lists[kind]) continue;
      std::vector<std::string> after = *set.lists[kind];
      const IdList &before = old.lists[kind];
      if (before) {
        std::vector<std::string> sorted_before = *before;
        std::vector<std::string> sorted_after = after;
        // The comparison ignores order and repeats in the registered list: {b, a, a} equals {a,
        // b}.
        std::sort(sorted_before.begin(), sorted_before.end());
        sorted_before.erase(std::unique(sorted_before.begin(), sorted_before.end()),
                            sorted_before.end());
        std::sort(sorted_after.begin(), sorted_after.end());
        // The same members in another order: nothing to do.
        if (sorted_before == sorted_after) continue;
        // Every CA for a client event set: those it holds keep their
        // places, the ones it lacks follow.
        if (set.client_event && kind == 1 && set.file->all_ca.value_or(true)) {
          std::vector<std::string> ordered;
          // With {c, a} held and a, b, c known, the list becomes {c, a, b}. An id that is held but
          // no longer known drops out.
          for (const std::string &id : *before)
            if (holds(after, id) && !holds(ordered, id)) ordered.push_back(id);
          for (const std::string &id : after)
            if (!holds(ordered, id)) ordered.push_back(id);
          after = std::move(ordered);
        }
      }
      list_changes(kind, before, after, step);
      step.lists[kind] = std::move(after);
    }
    if (step.changes.empty() && step.lists_made.empty()) {
      ++plan_.unchanged;
      return std::nullopt;
    }
    return step;
  }

  // The path each new set will get, walking the steps in their order; a
  // file path with an index that the set would not get is refused.
  void place_new_sets(const std::map<std::string, const Wanted *> &by_name) {
    // A model of the registry by name, changed step by step as the real one will be.
    std::map<std::string, std::string> paths;
    for (const SetView &set : registry_.sets) paths[set.name] = set.path;
    for (Step &step : plan_.steps) {
      // The old path goes before the index is looked up, so a set replaced under the same base can
      // get its own index back.
      if (step.action == StepAction::kRemove || step.action == StepAction::kReplace)
        paths.erase(step.name);
      if (step.action != StepAction::kCreate && step.action != StepAction::kReplace) continue;
      const std::string base = joined_path({step.base[0], step.base[1], step.base[2]});
      const std::string index = std::to_string(next_index(base, paths));
      step.new_path = base + "/" + index;
      // Recorded for the steps that follow: two new sets under an unused base get 0 and 1.
      paths[step.name] = step.new_path;
      // The name is there, since creations and replacements are built from by_name; removals have
      // been skipped above.
      const DesiredSet &file = *by_name.at(step.name)->file;
      // Compared as text, so "01" is refused where the index is 1.
      if (file.path.size() == 4 && file.path[3] != index)
        problem(file.path_line, printable(step.name) + ": a set made now under " + printable(base) +
                                    " gets the index " + index + ", not the file's " +
                                    printable(file.path[3]) +
                                    " (leave the index out of the path, or free that index)");
    }
  }

  const RegistryState &registry_;
  const PlanOptions &options_;
  std::vector<FileProblem> &problems_;
  std::map<std::string, const SetView *> registered_;
  Plan plan_;
};

}  // namespace

// problems should be empty at the call: one already there ends the run with an empty plan.
Plan make_plan(const RegistryState &registry, const std::vector<DesiredSet> &file,
               const PlanOptions &options, std::vector<FileProblem> &problems) {
  return Planner(registry, options, problems).run(file);
}

// The words go into messages and the JSON output. The final return covers a value outside the
// enum.
const char *action_name(StepAction action) {
  switch (action) {
    case StepAction::kRemove:
      return "remove";
    case StepAction::kCreate:
      return "create";
    case StepAction::kUpdate:
      return "update";
    case StepAction::kReplace:
      return "replace";
  }
  return "";
}

}  // namespace certset
