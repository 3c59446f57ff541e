#include <cstring>

#include "rozeduzari.h"
#include "sets/cert_set_record.h"
#include "sets/member_kinds.h"

int cert_set_find_string_in_arr(char **ids, const char *id) noexcept {
  if (ids == nullptr || id == nullptr) return 0;
  for (char **element = ids; *element != nullptr; ++element) {
    if (std::strcmp(*element, id) == 0) return 1;
  }
  return 0;
}

namespace rozeduzari {

// One way only: ids that only second holds, order and repeats make no
// difference; a list present in one set only does.
int lists_differ(char **first, char **second) {
  if (first == nullptr || second == nullptr) return first != second ? 1 : 0;
  for (char **id = first; *id != nullptr; ++id) {
    if (cert_set_find_string_in_arr(second, *id) == 0) return 1;
  }
  return 0;
}

}  // namespace rozeduzari

int cert_set_cmp_sets(const CertSet *a, const CertSet *b) noexcept {
  using namespace rozeduzari;
  if (a == nullptr || b == nullptr) return a != b ? 1 : 0;
  for (const MemberField &field : member_fields) {
    if (lists_differ(a->*field.list, b->*field.list) != 0) return 1;
  }
  return 0;
}
