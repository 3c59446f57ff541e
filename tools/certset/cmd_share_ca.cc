// add-ca and remove-ca: one CA into or out of every client event set, with a
// report per set of what the walk did.
#include <algorithm>

#include "commands.h"
#include "direct_commit.h"
#include "errors.h"
#include "json_writer.h"
#include "recorded_error.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "set_members.h"
#include "text_output.h"

namespace certset {

namespace {

enum class Status { kChanged, kUnchanged, kFailed, kNotReached };

struct ClientSet {
  std::string name;
  std::string path;
  MemberList ca_before;
  MemberList ca_after;
  Status status = Status::kUnchanged;
};

bool holds(const MemberList &list, const std::string &id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

MemberList ca_of(const std::string &name) {
  const CertSet *set = cert_set_lookup(name.c_str());
  return set ? members(set, kinds()[1]) : std::nullopt;
}

// The client event sets in the registry's order, which is the order the
// library walks them in.
std::vector<ClientSet> client_sets() {
  std::vector<ClientSet> sets;
  for (const std::string &name : set_names_in_table_order()) {
    const CertSet *set = cert_set_lookup(name.c_str());
    const std::string path = cert_set_get_path(set) ? cert_set_get_path(set) : "";
    if (is_client_event_path(path)) sets.push_back({name, path, ca_of(name), std::nullopt});
  }
  return sets;
}

// Sets already as asked are unchanged; of the others, those whose new CA
// list reached the set file are changed, the first that did not is where the
// walk stopped and the rest were not reached.
void settle(std::vector<ClientSet> &sets, bool add, const std::string &id) {
  bool stopped = false;
  for (ClientSet &set : sets) {
    const bool as_asked_before = holds(set.ca_before, id) == add;
    const bool as_asked_after = holds(set.ca_after, id) == add;
    if (as_asked_before) {
      set.status = Status::kUnchanged;
    } else if (as_asked_after && !stopped) {
      set.status = Status::kChanged;
    } else {
      set.status = stopped ? Status::kNotReached : Status::kFailed;
      stopped = true;
    }
  }
}

const char *json_status(Status status) {
  switch (status) {
    case Status::kChanged:
      return "changed";
    case Status::kUnchanged:
      return "unchanged";
    case Status::kFailed:
      return "failed";
    case Status::kNotReached:
      return "not_reached";
  }
  return "";
}

const char *text_status(Status status, bool add) {
  switch (status) {
    case Status::kChanged:
      return add ? "added" : "removed";
    case Status::kUnchanged:
      return add ? "already held" : "not held";
    case Status::kFailed:
      return "failed, the walk stopped here";
    case Status::kNotReached:
      return "not reached";
  }
  return "";
}

void print_report(const Invocation &invocation, const std::string &id, bool add, bool complete,
                  const std::vector<ClientSet> &sets) {
  if (invocation.json) {
    JsonWriter json;
    json.begin_object()
        .id("id", id)
        .key("action")
        .string(add ? "add" : "remove")
        .key("complete")
        .boolean(complete)
        .key("sets")
        .begin_array();
    for (const ClientSet &set : sets)
      json.begin_object()
          .id("name", set.name)
          .key("path")
          .string(set.path)
          .key("status")
          .string(json_status(set.status))
          .end_object();
    json.end_array().end_object();
    write_out(json.text());
  } else if (sets.empty()) {
    write_out("no client event sets\n");
  } else {
    TextTable table;
    table.add({"NAME", "PATH", "RESULT"});
    for (const ClientSet &set : sets)
      table.add({printable(set.name), printable(set.path), text_status(set.status, add)});
    write_out(table.text());
  }
}

int share_ca(const Invocation &invocation, bool add) {
  const std::string &id = invocation.args[0];
  if (id.empty()) return usage_error(invocation, "the id must not be empty");
  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  // The library makes any id a CA on the way; a typo would reach every
  // client event set.
  if (!add) warn_if_unknown_id(invocation.command->name, id);
  if (add && !invocation.has("--force") && !kinds()[1].known(id.c_str())) {
    tool_failure(invocation, kCodeBadArgument,
                 "'" + printable(id) + "' is not a known ca id; nothing was changed");
    print_hint("'" + command_with_id("add-ca --force", id) +
               "' shares an id that the properties file does not list");
    return kFailure;
  }

  std::vector<ClientSet> sets = client_sets();
  const int result = add ? cert_set_use_all_ca_certs_add(id.c_str())
                         : cert_set_use_all_ca_certs_remove(id.c_str());
  const RecordedError error = recorded_error();
  for (ClientSet &set : sets) set.ca_after = ca_of(set.name);
  // After a failure the registry also holds the failing set's uncommitted
  // change: what was committed is what the set file holds. Should the file
  // not load again, the registry's view is the best there is.
  if (result != 0 && session.reload())
    for (ClientSet &set : sets) set.ca_after = ca_of(set.name);
  settle(sets, add, id);
  print_report(invocation, id, add, result == 0, sets);
  // In server mode each changed set's entry was made or taken away
  // directly: synced and looked at, as after a set's own commit.
  std::vector<Operation> applied;
  for (const ClientSet &set : sets)
    if (set.status == Status::kChanged) applied.push_back({add, "ca", id, set.path});
  const bool settled = direct_commit_settled(invocation, "the client event sets", applied);
  if (result != 0) {
    if (error.code == 0) {
      tool_failure(invocation, kCodeFailed, "the walk stopped");
    } else {
      tool_failure(invocation, error.code, error.message);
    }
    hint_if_no_service(invocation);
    return kFailure;
  }
  if (!settled) return kFailure;
  return finish(invocation, kSuccess);
}

}  // namespace

int run_add_ca(const Invocation &invocation) { return share_ca(invocation, true); }
int run_remove_ca(const Invocation &invocation) { return share_ca(invocation, false); }

}  // namespace certset
