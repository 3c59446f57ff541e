// set: replace member lists of one set and commit the change, or show what
// the commit would do.
#include <array>

#include "cert_util.h"
#include "command_audit.h"
#include "commands.h"
#include "direct_commit.h"
#include "errors.h"
#include "id_list.h"
#include "json_writer.h"
#include "recorded_error.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "service_change.h"
#include "set_directory.h"
#include "set_members.h"
#include "set_operations.h"
#include "text_output.h"

namespace certset {

namespace {

// Per kind: not given, or the new list (nullopt: take the list away).
using Change = std::optional<MemberList>;

// The lists that the options ask for; a usage error otherwise.
std::optional<std::string> requested_changes(const Invocation &invocation,
                                             std::array<Change, 3> &changes) {
  bool any = false;
  for (size_t i = 0; i < kinds().size(); ++i) {
    const std::string give = std::string("--") + kinds()[i].name;
    const std::string drop = "--no-" + std::string(kinds()[i].name);
    const std::string *ids = invocation.value(give.c_str());
    if (ids != nullptr && invocation.has(drop.c_str()))
      return give + " and " + drop + " exclude each other";
    if (invocation.has(drop.c_str())) changes[i] = MemberList();
    if (ids != nullptr) {
      std::string error;
      auto list = parse_id_list(*ids, error);
      if (!list) return give + ": " + error;
      changes[i] = MemberList(std::move(*list));
    }
    any = any || changes[i].has_value();
  }
  if (!any) return std::string("nothing to change: give --cert, --ca, --trusted or --no-KIND");
  return std::nullopt;
}

// The first id that is not known for its kind, as a message.
std::optional<std::string> unknown_id(const std::array<Change, 3> &changes) {
  for (size_t i = 0; i < kinds().size(); ++i) {
    if (!changes[i] || !*changes[i]) continue;
    for (const std::string &id : **changes[i])
      if (!kinds()[i].known(id.c_str()))
        return "'" + id + "' is not a known " + kinds()[i].name + " id";
  }
  return std::nullopt;
}

void print_result(const Invocation &invocation, const std::string &name,
                  const std::vector<Operation> &operations, bool dry_run, bool service_updated) {
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().id("name", name).key("dry_run").boolean(dry_run);
    json.key("operations");
    write_operations(json, operations);
    json.key("service_updated").boolean(service_updated).end_object();
    write_out(json.text());
    return;
  }
  std::string out = operations_text(operations);
  if (dry_run) {
    out += "dry run: " + std::to_string(operations.size()) +
           (operations.size() == 1 ? " operation" : " operations") + " for " + printable(name) +
           ", nothing committed\n";
  } else {
    out += "updated " + printable(name) + ": " + commit_note(operations.size(), service_updated) +
           "\n";
  }
  write_out(out);
}

}  // namespace

int run_set(const Invocation &invocation) {
  const std::string &name = invocation.args[0];
  std::array<Change, 3> changes;
  if (auto error = requested_changes(invocation, changes)) return usage_error(invocation, *error);
  const bool dry_run = invocation.has("--dry-run");

  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  CertSet *set = cert_set_lookup(name.c_str());
  if (set == nullptr) return no_such_set(invocation, name);
  if (auto error = unknown_id(changes)) return tool_failure(invocation, kCodeBadArgument, *error);
  if (const char *path = cert_set_get_path(set)) note_set_path(path);

  // The state before the change; a dry run changes a second copy instead of
  // the registered set, so the registry stays as it was loaded.
  UniqueSet before(cert_set_copy_set(set));
  UniqueSet scratch(dry_run ? cert_set_copy_set(set) : nullptr);
  CertSet *target = dry_run ? scratch.get() : set;
  for (size_t i = 0; i < kinds().size(); ++i) {
    if (!changes[i]) continue;
    UniqueStrv ids = to_strv(*changes[i]);
    if (kinds()[i].insert(target, ids.get()) != 0)
      return tool_failure(invocation, kCodeBadArgument,
                          std::string("the ") + kinds()[i].name + " list was refused");
  }
  const std::vector<Operation> operations = planned_operations(before.get(), target);

  // The platform enables nothing below a certificate root it refuses; a
  // commit in server mode does not examine what enabling gave, and a refusal
  // of the service in client mode does not say why.
  const std::string refusal =
      dry_run || operations.empty() ? "" : root_refusal(cert_util_get_cert_root_path());
  int service_updated = 0;
  if (!dry_run && changes_through_service(invocation)) {
    // The whole change goes to the service, which makes it for this user.
    cert_msg_wire::RegistryChange change;
    change.name = name;
    for (size_t i = 0; i < kinds().size(); ++i) {
      if (!changes[i]) continue;
      change.lists[i].change = *changes[i] ? cert_msg_wire::RegistryChange::ListChange::kReplace
                                           : cert_msg_wire::RegistryChange::ListChange::kTakeAway;
      if (*changes[i]) change.lists[i].ids = **changes[i];
    }
    cert_set_destroy();
    if (const int status = send_change(invocation, change)) return status;
    if (!session.reload())
      return library_failure(invocation,
                             "the service made the change, but the registry does not "
                             "load");
    print_result(invocation, name, operations, false, true);
    return finish(invocation, kSuccess);
  }
  if (!dry_run && cert_set_write(before.get(), set, &service_updated) != 0) {
    const RecordedError error = recorded_error();
    if (refusal.empty() || error.code == 0)
      return commit_failure(invocation, "the change was not committed");
    return tool_failure(invocation, error.code, error.message + ": " + refusal);
  }
  // In server mode the commit's result does not say whether enabling went
  // through: "applied directly" only when the directories show it.
  if (!dry_run && refusal.empty() &&
      !direct_commit_settled(invocation, printable(name), operations))
    return kFailure;
  print_result(invocation, name, operations, dry_run, service_updated != 0);
  if (!refusal.empty())
    return tool_failure(invocation, kCodeFailed, "nothing was enabled or disabled: " + refusal);
  return finish(invocation, kSuccess);
}

}  // namespace certset
