// create: a new set, registered with its directory and committed.
#include "cert_util.h"
#include "command_audit.h"
#include "commands.h"
#include "direct_commit.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "service_change.h"
#include "set_directory.h"
#include "set_members.h"
#include "set_operations.h"
#include "set_output.h"
#include "text_output.h"

namespace certset {

int run_create(const Invocation &invocation) {
  const std::vector<std::string> &args = invocation.args;
  // The library names the whole path it refuses; the actor is the part
  // that has only a few right answers.
  if (args[2] != cert_set_actor[0] && args[2] != cert_set_actor[1])
    return usage_error(invocation, std::string("the actor must be ") + cert_set_actor[0] + " or " +
                                       cert_set_actor[1] + ", not '" + args[2] + "'");
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  CertSet *set = nullptr;
  std::vector<Operation> operations;
  int service_updated = 0;
  if (changes_through_service(invocation)) {
    // The service makes the set, and its directories, for this user; the
    // lock is its to take meanwhile.
    cert_msg_wire::RegistryChange change;
    change.action = cert_msg_wire::RegistryChange::Action::kCreate;
    change.name = args[0];
    change.function = args[1];
    change.actor = args[2];
    change.service = args[3];
    cert_set_destroy();
    if (const int status = send_change(invocation, change)) return status;
    if (!session.reload() || (set = cert_set_lookup(args[0].c_str())) == nullptr)
      return library_failure(invocation, "the service made the set, but it does not load");
    operations = planned_operations(nullptr, set);
    service_updated = 1;
  } else {
    set = cert_set_init_set(args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str());
    if (set == nullptr) return library_failure(invocation, "the set was not created");
    operations = planned_operations(nullptr, set);
    if (cert_set_write(nullptr, set, &service_updated) != 0)
      return commit_failure(invocation, "the new set was not committed");
  }
  const SetView view = view_of(set);
  note_set_path(view.path);
  // The library only logs some of the reasons a directory is not made; the
  // set is registered and committed all the same, but nothing can be
  // enabled for it until a repair makes the directory.
  const std::string root = cert_util_get_cert_root_path();
  const bool made = list_set_directory(root, view.path).state == DirectoryListing::State::kRead;
  const std::string directory = root + view.path + "/";
  const std::string uid = invocation.server_uid ? std::to_string(*invocation.server_uid) : "UID";

  if (invocation.json) {
    JsonWriter json;
    json.begin_object().key("set").begin_object();
    write_set_fields(json, view, false);
    json.end_object().key("directory_made").boolean(made).key("operations");
    write_operations(json, operations);
    json.key("service_updated").boolean(service_updated != 0).end_object();
    write_out(json.text());
  } else if (made) {
    write_out(operations_text(operations) + "created " + printable(view.name) + " at " +
              printable(view.path) + ": " + commit_note(operations.size(), service_updated) + "\n");
  } else {
    write_out("created " + printable(view.name) + " at " + printable(view.path) +
              " without its directory " + printable(directory) +
              ": nothing is enabled for it until 'certset --server " + uid +
              " repair' makes the directory\n" + operations_text(operations));
  }
  if (!made) {
    const std::string refusal = root_refusal(root);
    return tool_failure(invocation, kCodeFailed,
                        "the directory of " + view.name + " (" + directory + ") was not made" +
                            (refusal.empty() ? "; --verbose shows why" : ": " + refusal));
  }
  // In server mode the new members were enabled directly: on disk, and
  // there, before the set counts as made.
  if (!direct_commit_settled(invocation, printable(view.name), operations)) return kFailure;
  return finish(invocation, kSuccess);
}

}  // namespace certset
