// in-use: whether a set beyond the client event sets holds an id.
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "set_members.h"
#include "text_output.h"

namespace certset {

// Refuses an empty id before the registry is opened, then reports the library's answer both in the
// output and in the exit status, kSuccess for in use and kNo for not.
int run_in_use(const Invocation &invocation) {
  const std::string &id = invocation.args[0];
  if (id.empty()) return usage_error(invocation, "the id must not be empty");
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  // The warning does not end the command: an unknown id is still looked up and answered.
  warn_if_unknown_id(invocation.command->name, id);
  const bool in_use = cert_set_is_in_use(id.c_str()) != 0;
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().id("id", id).key("in_use").boolean(in_use).end_object();
    write_out(json.text());
  } else {
    write_out(printable(id) + (in_use ? ": in use\n" : ": not in use\n"));
  }
  return finish(invocation, in_use ? kSuccess : kNo);
}

}  // namespace certset
