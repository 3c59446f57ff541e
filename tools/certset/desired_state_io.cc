/*
 * Gathers the ids by kind and a view of each set found into one RegistryState, giving up before it
 * looks at the sets when the ids cannot be read.
 */
#include "desired_state_io.h"

#include <unistd.h>

#include "properties_ids.h"
#include "rozeduzari.h"

namespace certset {

std::optional<RegistryState> registry_state(const Invocation &invocation, std::string &error) {
  std::optional<std::vector<std::string>> ids = properties_file_ids(error);
  if (!ids) return std::nullopt;
  RegistryState state;
  // An id goes under each kind that knows it, so it can appear under several.
  for (const std::string &id : *ids)
    for (size_t kind = 0; kind < kinds().size(); ++kind)
      if (kinds()[kind].known(id.c_str())) state.known[kind].insert(id);
  for (const std::string &name : sorted_set_names())
    if (const CertSet *set = cert_set_lookup(name.c_str())) state.sets.push_back(view_of(set));
  state.new_set_uid = invocation.server_uid ? *invocation.server_uid : static_cast<int>(getuid());
  state.actors = {cert_set_actor[0], cert_set_actor[1]};
  return state;
}

}  // namespace certset
