// show: one set in full.
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "set_members.h"
#include "set_output.h"
#include "text_output.h"

namespace certset {

// Looks up the set named by the first argument and prints it, as one JSON object or as text.
// args[0] relies on the parser's count check, since the command table asks for exactly one NAME. A
// set without a function gets null in the JSON. A session that does not open returns its own
// status.
int run_show(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  const std::string &name = invocation.args[0];
  const CertSet *set = cert_set_lookup(name.c_str());
  if (set == nullptr) return no_such_set(invocation, name);
  const SetView view = view_of(set);
  std::optional<std::string> function;
  if (rozeduzari::UniqueString text{cert_set_get_function(set)}) function = text.get();

  if (invocation.json) {
    JsonWriter json;
    json.begin_object();
    write_set_fields(json, view, false);
    json.key("function");
    function ? json.string(*function) : json.null();
    json.end_object();
    write_out(json.text());
  } else {
    write_out(set_text(view, function));
  }
  return finish(invocation, kSuccess);
}

}  // namespace certset
