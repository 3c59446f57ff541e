// The three kinds of member list, each with its field in CertSet and the id
// table that decides which ids it may hold. One table, so that the code that
// works on a list is written once for all kinds.
#ifndef ROZEDUZARI_SETS_MEMBER_KINDS_H
#define ROZEDUZARI_SETS_MEMBER_KINDS_H

#include <glib.h>

#include "registry/registry_state.h"
#include "rozeduzari.h"

namespace rozeduzari {

enum MemberKind { kCertMembers, kCaMembers, kTrustedMembers, kMemberKinds };

struct MemberField {
  char **CertSet::*list;
  GHashTable **id_table;  // the address, since the table comes and goes
};

inline constexpr MemberField member_fields[kMemberKinds] = {
    {&CertSet::cert, &cert_table},
    {&CertSet::ca, &ca_table},
    {&CertSet::trusted, &trusted_table},
};

}  // namespace rozeduzari

#endif
