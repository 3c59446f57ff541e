// list: every set with its path, uid and list sizes.
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "set_members.h"
#include "set_output.h"
#include "text_output.h"

namespace certset {

// Opens the registry through a session, copies what it needs of every set into views in sorted
// name order, then prints those views as JSON or as a text table. Both forms read the same views,
// so they agree on content order.
int run_list(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  std::vector<SetView> views;
  for (const std::string &name : sorted_set_names())
    views.push_back(view_of(cert_set_lookup(name.c_str())));

  if (invocation.json) {
    // An empty registry still gives an object whose "sets" is an empty array; only the text form
    // prints a message instead.
    JsonWriter json;
    json.begin_object().key("sets").begin_array();
    for (const SetView &view : views) {
      json.begin_object();
      write_set_fields(json, view, true);
      json.end_object();
    }
    json.end_array().end_object();
    write_out(json.text());
  } else if (views.empty()) {
    write_out("no certificate sets\n");
  } else {
    TextTable table;
    // The last three headings must stay in the order of lists[0], lists[1] and lists[2] below.
    table.add({"NAME", "PATH", "UID", "CERT", "CA", "TRUSTED"});
    for (const SetView &view : views)
      table.add({printable(view.name), printable(view.path), std::to_string(view.uid),
                 count_text(view.lists[0]), count_text(view.lists[1]), count_text(view.lists[2])});
    write_out(table.text());
  }
  return finish(invocation, kSuccess);
}

}  // namespace certset
