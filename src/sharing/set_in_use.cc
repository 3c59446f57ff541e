#include <initializer_list>

#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "sharing/client_event_sets.h"
#include "support/glib_ptr.h"

namespace rozeduzari {
namespace {

// The names of the list, borrowed, for a whole-string test per set that does
// not rescan the list: a walk over every set stays linear.
UniqueHashTable name_index(const GPtrArray *names) {
  UniqueHashTable index(g_hash_table_new(g_str_hash, g_str_equal));
  for (guint i = 0; i < names->len; ++i) g_hash_table_add(index.get(), g_ptr_array_index(names, i));
  return index;
}

// Searches copies of the set's lists, as a caller outside the library would;
// each copy goes as soon as it has been searched.
bool set_holds(const CertSet *set, const char *id) {
  for (auto get : {cert_set_get_cert, cert_set_get_ca, cert_set_get_trusted}) {
    UniqueStrv list(get(set));
    if (cert_set_find_string_in_arr(list.get(), id) == 1) return true;
  }
  return false;
}

}  // namespace
}  // namespace rozeduzari

int cert_set_is_in_use(const char *id) noexcept {
  using namespace rozeduzari;
  if (id == nullptr || set_table == nullptr) return 0;
  UniqueStrv names(cert_set_names());
  GPtrArray *client_sets = nullptr;
  client_event_set_names(&client_sets);
  UniqueStringArray client_event_sets(client_sets);
  UniqueHashTable client_event_names = name_index(client_event_sets.get());
  for (char **name = names.get(); *name != nullptr; ++name) {
    if (g_hash_table_contains(client_event_names.get(), *name)) continue;
    if (set_holds(cert_set_lookup(*name), id)) return 1;
  }
  return 0;
}
