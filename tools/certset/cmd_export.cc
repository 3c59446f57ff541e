// export: the registry's sets, all or those named, as a desired-state file
// that 'apply' takes back.
#include <glib.h>

#include "cert_util.h"
#include "commands.h"
#include "desired_state.h"
#include "desired_state_io.h"
#include "errors.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

// Gives a text such as 2026-01-31T12:00:00Z. g_date_time_format returns a new string, which
// UniqueString owns, or null on failure, which becomes an empty text here.
std::string now_utc() {
  GDateTime *now = g_date_time_new_now_utc();
  rozeduzari::UniqueString text(g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ"));
  g_date_time_unref(now);
  return text ? text.get() : "";
}

ExportedSet exported(const SetView &set, const RegistryState &state) {
  ExportedSet out{set.name, set.path, set.uid, std::nullopt, set.lists};
  // For other sets all_ca stays unset; past this line it is either true or false.
  if (!is_client_event_path(set.path)) return out;
  // A client event set that holds every CA the machine knows keeps them on
  // the machine that applies the file, whatever CAs that one knows.
  std::set<std::string> held;
  if (set.lists[1]) held.insert(set.lists[1]->begin(), set.lists[1]->end());
  // Compared as sets, so order and duplicates do not count: with a and b known, a list of b, a
  // gives true and a list of a alone gives false. has_value is asked because an absent list also
  // leaves held empty, which would equal an empty known set.
  out.all_ca = set.lists[1].has_value() && held == state.known[1];
  if (*out.all_ca) out.lists[1].reset();
  return out;
}

}  // namespace

int run_export(const Invocation &invocation) {
  if (invocation.json)
    return usage_error(invocation, "export writes a desired-state file, not JSON");
  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  std::string error;
  // Needed for named sets too, as exported compares their CAs with the known ones.
  std::optional<RegistryState> state = registry_state(invocation, error);
  if (!state) return tool_failure(invocation, kCodeFailed, error);

  std::vector<ExportedSet> sets;
  if (invocation.args.empty()) {
    for (const SetView &set : state->sets) sets.push_back(exported(set, *state));
  } else {
    for (const std::string &name : invocation.args) {
      const CertSet *set = cert_set_lookup(name.c_str());
      // An unknown name ends the run with nothing exported, as the file is written only once all
      // the sets are gathered.
      if (set == nullptr) return no_such_set(invocation, name);
      sets.push_back(exported(view_of(set), *state));
    }
  }
  const std::vector<std::string> header = {
      "certificate sets: desired state written by certset export " CERTSET_VERSION,
      "from " + printable(cert_util_get_cert_set_conf_full()) + " at " + now_utc() + ", " +
          std::to_string(sets.size()) + (sets.size() == 1 ? " set" : " sets"),
      "names, path parts and ids in the registry's encoding (%XX for any other byte);",
      "bring a machine to it with: certset apply FILE",
  };
  write_out(write_desired_state(header, sets));
  return kSuccess;
}

}  // namespace certset
