// certs and kind: which ids the registry knows, and as what.
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "properties_ids.h"
#include "registry_session.h"
#include "set_members.h"
#include "text_output.h"

namespace certset {

namespace {

// An empty out marks the first name, which gets no separator: "a" and "b" become "a, b". An empty
// list becomes "none", so an id of no kind still has an answer in the table and in the text of
// kind.
std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &name : names) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "none" : out;
}

}  // namespace

int run_certs(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  std::vector<std::string> ids;
  // Only the --all source reports an error of its own, and it ends the command before anything is
  // written. Without --all the list comes from sorted_cert_ids().
  if (invocation.has("--all")) {
    std::string error;
    std::optional<std::vector<std::string>> every = properties_file_ids(error);
    if (!every) return tool_failure(invocation, kCodeFailed, error);
    ids = std::move(*every);
  } else {
    ids = sorted_cert_ids();
  }
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().key("certs").begin_array();
    for (const std::string &id : ids)
      json.begin_object().id("id", id).key("kinds").strings(kinds_of(id)).end_object();
    json.end_array().end_object();
    write_out(json.text());
  } else if (ids.empty()) {
    write_out(invocation.has("--all") ? "no ids\n" : "no cert ids\n");
  } else {
    TextTable table;
    table.add({"ID", "KINDS"});
    // The table passes ids through printable(), while the JSON branch hands the id itself to the
    // writer.
    for (const std::string &id : ids) table.add({printable(id), joined(kinds_of(id))});
    write_out(table.text());
  }
  return finish(invocation, kSuccess);
}

int run_kind(const Invocation &invocation) {
  const std::string &id = invocation.args[0];
  // Refused before the session opens, so a usage error does not depend on the registry.
  if (id.empty()) return usage_error(invocation, "the id must not be empty");
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  const std::vector<std::string> names = kinds_of(id);
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().id("id", id).key("kinds").strings(names).end_object();
    write_out(json.text());
  } else {
    write_out(printable(id) + ": " + joined(names) + "\n");
  }
  // An id without kinds is answered like any other; just the status tells it apart, kNo in place
  // of kSuccess.
  return finish(invocation, names.empty() ? kNo : kSuccess);
}

}  // namespace certset
