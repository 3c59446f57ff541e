// remove and delete: a set out of the registry only, or for good.
#include "command_audit.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "service_change.h"
#include "set_members.h"
#include "set_operations.h"
#include "text_output.h"

namespace certset {

namespace {

// A set owner's remove or delete, made by the service; the registry is
// closed meanwhile.
int send_by_name(const Invocation &invocation, const std::string &name,
                 cert_msg_wire::RegistryChange::Action action) {
  cert_msg_wire::RegistryChange change;
  change.action = action;
  change.name = name;
  // Comes before the send, so that this process does not hold the registry while the service
  // changes it. A CertSet looked up earlier must not be used after this.
  cert_set_destroy();
  return send_change(invocation, change);
}

}  // namespace

int run_remove(const Invocation &invocation) {
  const std::string &name = invocation.args[0];
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  // Looked up before the two ways part, so an unknown name gets the same answer on both and no
  // request is sent for it.
  if (cert_set_lookup(name.c_str()) == nullptr) return no_such_set(invocation, name);
  if (changes_through_service(invocation)) {
    // A status other than zero ends the command here; zero falls through to the output that both
    // ways share.
    if (const int status =
            send_by_name(invocation, name, cert_msg_wire::RegistryChange::Action::kRemove))
      return status;
  } else {
    // The removed set belongs to this block from here on. The removal reaches the set file only
    // with the write below, so a failed write is reported as its own error.
    UniqueSet removed(cert_set_remove_set(name.c_str()));
    if (!removed) return library_failure(invocation, "the set was not removed");
    int service_updated = 0;
    if (cert_set_write(nullptr, nullptr, &service_updated) != 0)
      return save_failure(invocation, "the set file was not saved");
  }

  if (invocation.json) {
    JsonWriter json;
    json.begin_object().id("removed", name).end_object();
    write_out(json.text());
  } else {
    write_out("removed " + printable(name) +
              " from the registry; its certificates stay enabled and its directory stays\n");
  }
  return finish(invocation, kSuccess);
}

int run_delete(const Invocation &invocation) {
  const std::string &name = invocation.args[0];
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  // In client mode the library itself refuses, whatever the name.
  CertSet *set = cert_set_lookup(name.c_str());
  if (set == nullptr && invocation.server_uid) return no_such_set(invocation, name);
  // The path and the operations are taken while the set still exists: the report below needs them
  // after the set, and on the service's way the whole registry, is gone.
  const std::string path = set ? cert_set_get_path(set) : "";
  note_set_path(path);
  const std::vector<Operation> operations = planned_operations(set, nullptr);
  // A null set, possible here only in client mode, skips the service and goes to the library call,
  // whose refusal becomes the error.
  if (set != nullptr && changes_through_service(invocation)) {
    if (const int status =
            send_by_name(invocation, name, cert_msg_wire::RegistryChange::Action::kDelete))
      return status;
  } else if (cert_set_exit_flexible_set(&set) != 0) {
    const int status = library_failure(invocation, "the set was not deleted");
    // The hint follows the library's own error and is left out in server mode, where --server UID
    // was already given.
    if (!invocation.server_uid)
      print_hint("delete needs --server UID: only the certificate service may delete a set");
    return status;
  }

  if (invocation.json) {
    JsonWriter json;
    json.begin_object().id("deleted", name).key("path").string(path).key("operations");
    write_operations(json, operations);
    json.end_object();
    write_out(json.text());
  } else {
    write_out(operations_text(operations) + "deleted " + printable(name) + " (" + printable(path) +
              ") with its directory\n");
  }
  return finish(invocation, kSuccess);
}

}  // namespace certset
