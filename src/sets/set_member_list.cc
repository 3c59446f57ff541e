#include <glib.h>

#include "sets/cert_set_record.h"
#include "sets/member_kinds.h"
#include "support/glib_ptr.h"

namespace rozeduzari {

void set_member_list(CertSet *set, char **cert, char **ca, char **trusted) {
  char **const given[kMemberKinds] = {cert, ca, trusted};
  int kind = 0;
  while (kind < kMemberKinds && given[kind] == nullptr) ++kind;
  if (kind == kMemberKinds) return;

  // Holds borrowed strings only: it answers "kept before?" and goes.
  UniqueHashTable kept(g_hash_table_new(g_str_hash, g_str_equal));
  GPtrArray *list = g_ptr_array_new();
  for (char **id = given[kind]; *id != nullptr; ++id) {
    if (!g_hash_table_add(kept.get(), *id)) continue;
    g_ptr_array_add(list, g_strdup(*id));
  }
  g_ptr_array_add(list, nullptr);

  // The new list is complete before the old one goes, so that a caller's
  // vector that is the set's own stays readable to the end.
  char **&field = set->*member_fields[kind].list;
  g_strfreev(field);
  field = reinterpret_cast<char **>(g_ptr_array_free(list, FALSE));
}

}  // namespace rozeduzari
