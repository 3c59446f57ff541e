// repair: every set's directory made to hold exactly the entries that its
// lists enable, as the set file has them; the temp files of killed saves
// removed; in server mode, the directories on the way to sets given back to
// root; directories that no set needs removed on request.
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "cert_enable.h"
#include "cert_msg.h"
#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "interrupted_commit.h"
#include "json_writer.h"
#include "keyfile_codec.h"
#include "leftover_files.h"
#include "registry_session.h"
#include "registry_takeback.h"
#include "registry_trust.h"
#include "set_check.h"
#include "set_directory.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

enum class ActionType {
  kMakeDirectory,
  kEnable,
  kDisable,
  kPrune,
  kGiveToRoot,
  kRemoveFile,
  kLeave
};

struct Action {
  ActionType type;
  std::string set;     // empty for a directory that no set claims
  const char *kind;    // enable: the kind of the list that holds the id
  std::string id;      // enable, disable
  std::string entry;   // the directory entry, when there is one
  std::string path;    // the set's path, the directory's, or the file's
  std::string reason;  // leave: why it cannot be repaired
  int uid = 0;         // make directory: the set's owner
  bool done = false;
};

// The id whose entry is entry, or nullopt when none is: an entry that does
// not decode, or that the id's own entry would not name again (so that
// disabling the id would leave it in place).
std::optional<std::string> id_of_entry(const std::string &entry) {
  rozeduzari::UniqueString id(keyfile_decode(entry.c_str()));
  if (!id || entry_name(id.get()) != entry) return std::nullopt;
  return std::string(id.get());
}

// What a person does about an action that repair leaves: every leave line
// says it, since repair itself cannot.
std::string next_step(const Action &action) {
  const std::string directory = cert_util_get_cert_root_path() + action.path + "/";
  if (action.reason == "no directory")
    return "'certset --server UID repair' makes " + directory + " as create does";
  if (action.reason == "no directory at a path of its own form")
    return "make " + directory +
           " (mode 0750, owner and group those of its parent), then run "
           "'certset repair' again";
  if (action.reason == "lacks ca")
    return "'" + command_with_id("add-ca", action.id) + "' adds it to every client event set";
  if (action.reason == "path refused")
    return "the path leaves the certificate root or passes a link: 'certset remove " + action.set +
           "' and create the set again";
  if (action.reason == "not root's: needs --server UID")
    return "run 'certset --server UID repair' as root, which gives " + directory +
           " back to root (mode 0755)";
  if (action.reason == "a directory at the entry")
    return "a directory stands where the entry " + action.entry + " belongs: look into " +
           directory + action.entry + ", remove it by hand, then run 'certset repair' again";
  if (action.reason == "names no id")
    return "no id is enabled as this entry: remove " + directory + action.entry +
           " by hand unless something else put it there";
  return "";
}

// The directories on the way to sets go back to root first, so that no set
// owner can move a directory while it is repaired. Per set, every disable
// before every enable, the order of a commit. An entry that is no regular
// file is disabled and enabled again, which puts a file in its place; a
// directory there is left to the administrator, as its contents are no
// entry's.
std::vector<Action> plan(const RegistryCheck &check, bool prune, bool server) {
  std::vector<Action> actions;
  for (const UnsafeDirectory &unsafe : check.unsafe) {
    if (server) {
      actions.push_back({ActionType::kGiveToRoot, "", nullptr, "", "", unsafe.path, ""});
    } else {
      actions.push_back(
          {ActionType::kLeave, "", nullptr, "", "", unsafe.path, "not root's: needs --server UID"});
    }
  }
  for (const SetCheck &set : check.sets) {
    const std::string &name = set.view.name;
    const std::string &path = set.view.path;
    if (set.state == DirectoryListing::State::kMissing) {
      // As root, directly, it is made as create makes it, and its members
      // are enabled in it; otherwise it is left to such a repair.
      if (!server) {
        actions.push_back({ActionType::kLeave, name, nullptr, "", "", path, "no directory"});
        continue;
      }
      // Only the form that create makes: function/actor/service/N.
      if (std::count(path.begin(), path.end(), '/') != 3) {
        actions.push_back({ActionType::kLeave, name, nullptr, "", "", path,
                           "no directory at a path of its own form"});
        continue;
      }
      Action make{ActionType::kMakeDirectory, name, nullptr, "", "", path, ""};
      make.uid = set.view.uid;
      actions.push_back(make);
    }
    if (set.state == DirectoryListing::State::kBadPath) {
      actions.push_back({ActionType::kLeave, name, nullptr, "", "", path, "path refused"});
      continue;
    }
    for (const std::string &entry : set.stray) {
      if (std::optional<std::string> id = id_of_entry(entry)) {
        actions.push_back({ActionType::kDisable, name, nullptr, *id, entry, path, ""});
      } else {
        actions.push_back({ActionType::kLeave, name, nullptr, "", entry, path, "names no id"});
      }
    }
    for (const OddEntry &odd : set.not_files) {
      if (odd.what == "directory") {
        actions.push_back(
            {ActionType::kLeave, name, nullptr, "", odd.entry, path, "a directory at the entry"});
      } else {
        actions.push_back({ActionType::kDisable, name, nullptr, odd.id, odd.entry, path, ""});
      }
    }
    for (const MissingEntry &missing : set.missing)
      actions.push_back(
          {ActionType::kEnable, name, missing.kind, missing.id, missing.entry, path, ""});
    for (const OddEntry &odd : set.not_files)
      if (odd.what != "directory")
        actions.push_back({ActionType::kEnable, name, odd.kind, odd.id, odd.entry, path, ""});
  }
  // What repair cannot give: add-ca changes the set file, which repair
  // never does.
  for (const LackingCa &lacking : check.lacking_ca)
    for (const std::string &id : lacking.ids)
      actions.push_back({ActionType::kLeave, lacking.name, "ca", id, "", lacking.path, "lacks ca"});
  if (prune)
    for (const FoundDirectory &found : check.unclaimed)
      actions.push_back({ActionType::kPrune, "", nullptr, "", "", found.path, ""});
  for (const std::string &file : check.temp_files)
    actions.push_back({ActionType::kRemoveFile, "", nullptr, "", "", file, ""});
  return actions;
}

bool is_operation(const Action &action) {
  return action.type == ActionType::kEnable || action.type == ActionType::kDisable;
}

// Server mode: each action on its own; a failure does not stop the others.
void apply_directly(std::vector<Action> &actions) {
  for (Action &action : actions) {
    switch (action.type) {
      case ActionType::kMakeDirectory:
        action.done =
            make_set_directory(cert_util_get_cert_root_path(), action.path, action.uid) == 0;
        break;
      case ActionType::kEnable:
        action.done = cert_enable(action.id.c_str(), action.path.c_str()) == 0;
        break;
      case ActionType::kDisable:
        action.done = cert_disable(action.id.c_str(), action.path.c_str()) == 0;
        break;
      case ActionType::kPrune:
        action.done = cert_util_rm_target_dir(action.path.c_str()) == 0;
        break;
      case ActionType::kGiveToRoot:
        action.done = give_to_root(cert_util_get_cert_root_path(), action.path) == 0;
        break;
      case ActionType::kRemoveFile:
      case ActionType::kLeave:
        break;
    }
  }
}

// Either mode: the temp files of killed saves lie beside the set file, which
// this process may write as the registry's lock holder.
void remove_leftovers(std::vector<Action> &actions) {
  for (Action &action : actions)
    if (action.type == ActionType::kRemoveFile) action.done = remove_leftover(action.path) == 0;
}

// The operations of one set in one request, as a commit sends them; true
// when the service answered that it applied them.
bool send_one_request(const Invocation &invocation, const std::vector<Action *> &operations) {
  using MessagePtr = std::unique_ptr<cert_msg, rozeduzari::ReleaseWith<cert_msg_destroy>>;
  cert_msg *raw_request = nullptr;
  cert_msg_init(&raw_request, CERT_MSG_TYPE_CERT_SET);
  MessagePtr request(raw_request);
  for (const Action *op : operations)
    if (cert_msg_add_op(request.get(), CERT_MSG_PRM_ID, op->id.c_str(), CERT_MSG_PRM_ENABLE,
                        op->type == ActionType::kEnable ? 1 : 0, CERT_MSG_PRM_PATH,
                        op->path.c_str()) != 0)
      return false;
  cert_msg *raw_reply = nullptr;
  const int sent = invocation.mainloop ? cert_msg_send_req_mainloop(&raw_reply, request.get())
                                       : cert_msg_send_req(&raw_reply, request.get());
  MessagePtr reply(raw_reply);
  return sent == 0 && cert_msg_reply_applied(reply.get());
}

// Client mode: one request per set, in the order of the sets; the first
// that fails stops the repair. The name of that set, or nullopt.
std::optional<std::string> apply_through_service(const Invocation &invocation,
                                                 std::vector<Action> &actions) {
  for (size_t first = 0; first < actions.size();) {
    size_t end = first;
    std::vector<Action *> operations;
    for (; end < actions.size() && actions[end].set == actions[first].set; ++end)
      if (is_operation(actions[end])) operations.push_back(&actions[end]);
    if (!operations.empty()) {
      if (!send_one_request(invocation, operations)) return actions[first].set;
      for (Action *op : operations) op->done = true;
    }
    first = end;
  }
  return std::nullopt;
}

const char *action_name(ActionType type) {
  switch (type) {
    case ActionType::kMakeDirectory:
      return "make directory";
    case ActionType::kEnable:
      return "enable";
    case ActionType::kDisable:
      return "disable";
    case ActionType::kPrune:
      return "prune";
    case ActionType::kGiveToRoot:
      return "give to root";
    case ActionType::kRemoveFile:
      return "remove";
    case ActionType::kLeave:
      break;
  }
  return "leave";
}

struct Outcome {
  bool dry_run;
  bool applied;  // the actions were carried out (not a dry run)
  bool by_service;
  bool service_updated;                     // a request went to the service and it applied it
  std::vector<std::string> unclaimed_left;  // directories no set claims, not pruned
};

void print_json(const std::vector<Action> &actions, const Outcome &outcome, bool complete) {
  JsonWriter json;
  json.begin_object()
      .key("dry_run")
      .boolean(outcome.dry_run)
      .key("complete")
      .boolean(complete)
      .key("actions")
      .begin_array();
  for (const Action &action : actions) {
    std::string name = action_name(action.type);
    std::replace(name.begin(), name.end(), ' ', '_');
    json.begin_object().key("action").string(name);
    json.id("set", action.set.empty() ? std::nullopt : std::optional<std::string>(action.set));
    json.key("kind");
    action.kind ? json.string(action.kind) : json.null();
    json.id("id", action.id.empty() ? std::nullopt : std::optional<std::string>(action.id));
    json.key("entry");
    action.entry.empty() ? json.null() : json.string(action.entry);
    json.key("path").string(action.path).key("reason");
    action.reason.empty() ? json.null() : json.string(action.reason);
    json.key("next");
    action.type == ActionType::kLeave ? json.string(next_step(action)) : json.null();
    json.key("done").boolean(action.done).end_object();
  }
  json.end_array()
      .key("unclaimed")
      .strings(outcome.unclaimed_left)
      .key("service_updated")
      .boolean(outcome.service_updated)
      .end_object();
  write_out(json.text());
}

std::string counted(size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void print_text(const std::vector<Action> &actions, const Outcome &outcome) {
  TextTable table;
  size_t to_do = 0;
  size_t failed = 0;
  size_t left = 0;
  for (const Action &action : actions) {
    const std::string &what = action.id.empty() ? action.entry : action.id;
    std::vector<std::string> row = {action_name(action.type), action.kind ? action.kind : "-",
                                    what.empty() ? "-" : printable(what), printable(action.path)};
    if (action.type == ActionType::kLeave) {
      row.push_back(action.reason + ": " + printable(next_step(action)));
      ++left;
    } else {
      ++to_do;
      if (outcome.applied && !action.done) {
        row.push_back("failed");
        ++failed;
      }
    }
    table.add(row);
  }

  std::string out = table.text();
  if (to_do == 0 && left == 0) {
    out += "nothing to repair: every set's directory holds what its lists enable\n";
  } else if (to_do > 0 && outcome.dry_run) {
    out += counted(to_do, "action", "actions") + " to do; nothing changed (dry run)\n";
  } else if (to_do > 0) {
    out += counted(to_do - failed, "action", "actions") +
           (outcome.by_service ? " applied by the certificate service" : " applied directly");
    out += failed > 0 ? ", " + std::to_string(failed) + " failed\n" : "\n";
  }
  if (left > 0) out += counted(left, "problem", "problems") + " that repair cannot put right\n";
  if (!outcome.unclaimed_left.empty())
    out += counted(outcome.unclaimed_left.size(), "directory belongs", "directories belong") +
           " to no set; 'certset --server UID repair --prune' removes " +
           (outcome.unclaimed_left.size() == 1 ? "it\n" : "them\n");
  write_out(out);
}

std::string octal(unsigned mode) {
  char text[8];
  g_snprintf(text, sizeof text, "%04o", mode);
  return text;
}

int report_take_back(const Invocation &invocation, const std::vector<TakenBack> &taken,
                     bool dry_run) {
  bool failed = false;
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().key("dry_run").boolean(dry_run).key("taken_back").begin_array();
    for (const TakenBack &t : taken) {
      json.begin_object()
          .key("path")
          .string(t.path)
          .key("uid")
          .number(t.uid)
          .key("gid")
          .number(t.gid)
          .key("mode")
          .string(octal(t.mode))
          .key("new_uid")
          .number(t.new_uid)
          .key("new_mode")
          .string(octal(t.new_mode))
          .key("error");
      t.error.empty() ? json.null() : json.string(t.error);
      json.end_object();
      failed = failed || !t.error.empty();
    }
    json.end_array().end_object();
    write_out(json.text());
  }
  std::string out;
  for (const TakenBack &t : taken) {
    if (invocation.json) break;
    const char *verb = dry_run           ? "would take back "
                       : t.error.empty() ? "took back "
                                         : "could not take back ";
    out += verb + printable(t.path) + " (uid " + std::to_string(t.uid) + ", group " +
           std::to_string(t.gid) + ", mode " + octal(t.mode) + ") for uid " +
           std::to_string(t.new_uid) + ", group 0, mode " + octal(t.new_mode) +
           (t.error.empty() ? "" : ": " + t.error) + "\n";
    failed = failed || !t.error.empty();
  }
  if (!dry_run && !invocation.json)
    out +=
        "the registry is root's again; its records may hold what a group member wrote: "
        "review them ('certset list', 'certset show NAME') and run repair again\n";
  if (!invocation.json) write_out(out);
  if (failed) return tool_failure(invocation, kCodeFailed, "the registry was not taken back whole");
  return finish(invocation, kSuccess);
}

}  // namespace

int run_repair(const Invocation &invocation) {
  const bool dry_run = invocation.has("--dry-run");
  const bool prune = invocation.has("--prune");
  if (prune && !invocation.server_uid)
    return tool_failure(invocation, kCodeBadArgument,
                        "--prune removes directories directly and needs --server UID");
  // A registry that a group could write is taken back before anything of
  // it is read; its records may be a member's work, so this run stops there.
  if (registry_trust::trusted_uid(geteuid())) {
    const std::vector<TakenBack> taken = take_back_registry(dry_run);
    if (!taken.empty()) return report_take_back(invocation, taken, dry_run);
  }
  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  // Through a root that is not to be trusted, nothing is repaired, nor is
  // anyone told to make a directory there.
  const std::string refusal = root_refusal(cert_util_get_cert_root_path());
  if (!refusal.empty()) return tool_failure(invocation, kCodeFailed, refusal);

  const RegistryCheck check = check_registry();
  std::vector<Action> actions = plan(check, prune, invocation.server_uid.has_value());
  Outcome outcome{dry_run, !dry_run, !invocation.server_uid, false, {}};
  if (!prune)
    for (const FoundDirectory &found : check.unclaimed)
      outcome.unclaimed_left.push_back(found.path);

  std::optional<std::string> stopped_at;
  if (!dry_run) {
    if (invocation.server_uid) {
      apply_directly(actions);
    } else {
      stopped_at = apply_through_service(invocation, actions);
    }
    remove_leftovers(actions);
  }
  bool complete = true;
  size_t failed = 0;
  for (const Action &action : actions) {
    if (action.type == ActionType::kLeave) complete = false;
    if (action.type != ActionType::kLeave && !action.done && !dry_run) {
      complete = false;
      ++failed;
    }
    if (action.done && is_operation(action) && outcome.by_service) outcome.service_updated = true;
  }

  if (invocation.json) {
    print_json(actions, outcome, complete);
  } else {
    print_text(actions, outcome);
  }
  if (stopped_at) {
    tool_failure(invocation, kCodeFailed,
                 "the certificate service did not apply the repair of " + printable(*stopped_at) +
                     "; the repair stopped there");
    hint_if_no_service(invocation);
    return kFailure;
  }
  if (failed > 0)
    return tool_failure(invocation, kCodeFailed,
                        counted(failed, "action", "actions") + " of the repair failed");
  // The directories follow the set file now: a request that certsvc left
  // in its journal is taken back with the rest, and the journal goes, so
  // that the service starts again.
  if (!dry_run && complete && check.journal_pending) {
    std::string error;
    if (empty_service_journal(&error)) {
      if (!invocation.json)
        write_out(
            "emptied certsvc's journal of a request that it was applying when it stopped: "
            "the set directories follow the set file\n");
    } else {
      return tool_failure(invocation, kCodeFailed, error);
    }
  }
  // A dry run answers whether there is anything to do; a repair, whether
  // everything is right now.
  const bool settled = dry_run ? actions.empty() : complete;
  return finish(invocation, settled ? kSuccess : kNo);
}

}  // namespace certset
