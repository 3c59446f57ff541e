// save: the set file rewritten from the registry as loaded.
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "text_output.h"

namespace certset {

// Loads the registry through a session and writes it straight back to the set file, changing no
// set in between.
int run_save(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  int service_updated = 0;
  // Both set arguments are null because no single set changed; run_set passes a before and after
  // pair.
  if (cert_set_write(nullptr, nullptr, &service_updated) != 0)
    return save_failure(invocation, "the set file was not saved");
  // Zero also takes the plural: "saved 0 sets", but "saved 1 set".
  const unsigned int count = cert_set_size();
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().key("saved").number(count).end_object();
    write_out(json.text());
  } else {
    write_out("saved " + std::to_string(count) + (count == 1 ? " set\n" : " sets\n"));
  }
  return finish(invocation, kSuccess);
}

}  // namespace certset
