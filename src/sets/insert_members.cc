#include <glib.h>

#include "rozeduzari.h"
#include "sets/cert_set_record.h"
#include "sets/member_kinds.h"

namespace rozeduzari {
namespace {

// The one algorithm behind the three inserts. Without an id table (registry
// closed) no id is known, so every list is refused; clearing a list needs no
// table.
int insert_members(CertSet *set, char **ids, MemberKind kind) {
  if (set == nullptr) return 1;
  const MemberField &field = member_fields[kind];
  if (ids == nullptr) {
    g_strfreev(set->*field.list);
    set->*field.list = nullptr;
    return 0;
  }
  GHashTable *known = *field.id_table;
  if (known == nullptr) return 1;
  for (char **id = ids; *id != nullptr; ++id) {
    if (!g_hash_table_contains(known, *id)) return 1;
  }
  char **given[kMemberKinds] = {};
  given[kind] = ids;
  set_member_list(set, given[kCertMembers], given[kCaMembers], given[kTrustedMembers]);
  return 0;
}

}  // namespace
}  // namespace rozeduzari

int cert_set_insert_cert(CertSet *set, char **ids) noexcept {
  return rozeduzari::insert_members(set, ids, rozeduzari::kCertMembers);
}

int cert_set_insert_ca(CertSet *set, char **ids) noexcept {
  return rozeduzari::insert_members(set, ids, rozeduzari::kCaMembers);
}

int cert_set_insert_trusted(CertSet *set, char **ids) noexcept {
  return rozeduzari::insert_members(set, ids, rozeduzari::kTrustedMembers);
}
