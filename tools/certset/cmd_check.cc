// check: every set against the entries of its directory.
#include <utility>

#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "set_directory.h"
#include "set_members.h"
#include "text_output.h"

namespace certset {

namespace {

struct Missing {
  std::string id;
  std::string entry;
};

struct SetCheck {
  SetView view;
  std::string directory;
  DirectoryListing::State state;
  std::vector<Missing> missing;
  std::vector<std::string> stray;

  bool differs() const {
    return state != DirectoryListing::State::kRead || !missing.empty() || !stray.empty();
  }
};

SetCheck check_set(const std::string &root, SetView view) {
  SetCheck check{std::move(view), "", DirectoryListing::State::kRead, {}, {}};
  check.directory = root + check.view.path + "/";
  const DirectoryListing listing = list_set_directory(root, check.view.path);
  check.state = listing.state;

  // Every member's entry once, in the order of the lists.
  std::set<std::string> expected;
  for (const MemberList &list : check.view.lists) {
    if (!list) continue;
    for (const std::string &id : *list) {
      const std::string entry = entry_name(id);
      if (!expected.insert(entry).second) continue;
      if (listing.entries.count(entry) == 0) check.missing.push_back({id, entry});
    }
  }
  for (const std::string &entry : listing.entries)
    if (expected.count(entry) == 0) check.stray.push_back(entry);
  return check;
}

const char *state_name(const SetCheck &check) {
  switch (check.state) {
    case DirectoryListing::State::kMissing:
      return "no_directory";
    case DirectoryListing::State::kBadPath:
      return "bad_path";
    case DirectoryListing::State::kRead:
      break;
  }
  return check.differs() ? "differs" : "ok";
}

void print_json(const std::vector<SetCheck> &checks, bool ok) {
  JsonWriter json;
  json.begin_object().key("ok").boolean(ok).key("sets").begin_array();
  for (const SetCheck &check : checks) {
    json.begin_object()
        .key("name")
        .string(check.view.name)
        .key("path")
        .string(check.view.path)
        .key("directory")
        .string(check.directory)
        .key("state")
        .string(state_name(check))
        .key("missing")
        .begin_array();
    for (const Missing &missing : check.missing)
      json.begin_object()
          .key("id")
          .string(missing.id)
          .key("entry")
          .string(missing.entry)
          .end_object();
    json.end_array().key("stray").strings(check.stray).end_object();
  }
  json.end_array().end_object();
  write_out(json.text());
}

void print_text(const std::vector<SetCheck> &checks) {
  if (checks.empty()) {
    write_out("no certificate sets\n");
    return;
  }
  TextTable table;
  table.add({"SET", "PATH", "PROBLEM", "ID", "ENTRY"});
  size_t differences = 0;
  for (const SetCheck &check : checks) {
    const std::string name = printable(check.view.name);
    const std::string path = printable(check.view.path);
    if (check.state == DirectoryListing::State::kMissing)
      table.add({name, path, "no directory", "-", "-"});
    if (check.state == DirectoryListing::State::kBadPath)
      table.add({name, path, "bad path", "-", "-"});
    for (const Missing &missing : check.missing)
      table.add({name, path, "missing", printable(missing.id), printable(missing.entry)});
    for (const std::string &entry : check.stray)
      table.add({name, path, "stray", "-", printable(entry)});
    if (check.differs()) ++differences;
  }
  const std::string sets = std::to_string(checks.size()) + (checks.size() == 1 ? " set" : " sets");
  if (differences == 0) {
    write_out(sets + ": every directory matches its set\n");
  } else {
    write_out(table.text() + std::to_string(differences) + " of " + sets +
              " differ from their directories\n");
  }
}

}  // namespace

int run_check(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  const std::string root = cert_util_get_cert_root_path();
  const std::string refusal = root_refusal(root);
  if (!refusal.empty()) return tool_failure(invocation, kCodeFailed, refusal);
  std::vector<SetCheck> checks;
  bool ok = true;
  for (const std::string &name : sorted_set_names()) {
    checks.push_back(check_set(root, view_of(cert_set_lookup(name.c_str()))));
    ok = ok && !checks.back().differs();
  }
  if (invocation.json) {
    print_json(checks, ok);
  } else {
    print_text(checks);
  }
  return finish(invocation, ok ? kSuccess : kFailure);
}

}  // namespace certset
