#include <glib.h>

#include "rozeduzari.h"
#include "sets/member_kinds.h"

namespace rozeduzari {
namespace {

// A copy of one list as it stands, repeats included; NULL stays NULL.
char **get_members(const CertSet *set, MemberKind kind) {
  if (set == nullptr) return nullptr;
  return g_strdupv(set->*member_fields[kind].list);
}

}  // namespace
}  // namespace rozeduzari

char **cert_set_get_cert(const CertSet *set) noexcept {
  return rozeduzari::get_members(set, rozeduzari::kCertMembers);
}

char **cert_set_get_ca(const CertSet *set) noexcept {
  return rozeduzari::get_members(set, rozeduzari::kCaMembers);
}

char **cert_set_get_trusted(const CertSet *set) noexcept {
  return rozeduzari::get_members(set, rozeduzari::kTrustedMembers);
}
