#include <memory>
#include <vector>

#include "platform/keyfile_codec.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "sharing/client_event_sets.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

using UniqueCertSet = std::unique_ptr<CertSet, ReleaseWith<cert_set_destroy_set>>;

enum class Direction { add, remove };

// The set's CA list after the change, as a NULL-ended vector that borrows
// the strings of old_ca and id: the id appended, or every copy of it left
// out. The insert copies what it keeps.
std::vector<char *> changed_ca_list(char **old_ca, const char *id, Direction direction) {
  std::vector<char *> list;
  for (char **ca = old_ca; ca != nullptr && *ca != nullptr; ++ca) {
    if (direction == Direction::remove && g_strcmp0(*ca, id) == 0) continue;
    list.push_back(*ca);
  }
  if (direction == Direction::add) list.push_back(const_cast<char *>(id));
  list.push_back(nullptr);
  return list;
}

// Makes the id known as a CA, so that the insert accepts it even when the
// properties file does not list it.
void enter_ca(const char *id) {
  if (ca_table != nullptr && !g_hash_table_contains(ca_table, id))
    g_hash_table_add(ca_table, g_strdup(id));
}

// One change of one set: copy, change the registered set, commit.
int change_set(CertSet *set, const char *id, Direction direction) {
  UniqueCertSet before(cert_set_copy_set(set));
  std::vector<char *> new_ca = changed_ca_list(before ? before->ca : nullptr, id, direction);
  if (direction == Direction::add) enter_ca(id);
  if (cert_set_insert_ca(set, new_ca.data()) != 0) {
    report(1, "Bad cert_set configuration");
    return 1;
  }
  int service_updated = 0;
  return cert_set_write(before.get(), set, &service_updated);
}

// Whether the set file can carry the id. An id that the codec refuses
// would fail this commit and every later one without a word, until it was
// taken out again by hand. No set can hold such an id, so only an add that
// would change a set asks.
bool encodable(const char *id) { return UniqueString(keyfile_encode(id)) != nullptr; }

// Walks the client event sets in the order of their list and changes each
// one that lacks the id (add) or holds it (remove). Stops at the first
// failure: the sets before it stay committed, those after it are not looked at.
int share_ca(const char *given, Direction direction) {
  if (given == nullptr) return 1;
  if (set_table == nullptr) return 0;
  // The caller's id may point into a set's own CA list, which the first
  // change of that set frees: the walk compares with a copy of its own.
  UniqueString copy(g_strdup(given));
  const char *id = copy.get();
  GPtrArray *names = nullptr;
  client_event_set_names(&names);
  UniqueStringArray client_event_sets(names);
  bool tested = false;
  for (guint i = 0; i < client_event_sets->len; ++i) {
    CertSet *set = cert_set_lookup(static_cast<const char *>(g_ptr_array_index(names, i)));
    bool holds = set != nullptr && cert_set_find_string_in_arr(set->ca, id) == 1;
    if (holds == (direction == Direction::add)) continue;
    // Asked once, before the first change.
    if (direction == Direction::add && !tested) {
      if (!encodable(id)) {
        report(13, "CA certificate id '%s' cannot be stored in the set file", id);
        return 1;
      }
      tested = true;
    }
    if (change_set(set, id, direction) != 0) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace rozeduzari

int cert_set_use_all_ca_certs_add(const char *id) noexcept {
  return rozeduzari::share_ca(id, rozeduzari::Direction::add);
}

int cert_set_use_all_ca_certs_remove(const char *id) noexcept {
  return rozeduzari::share_ca(id, rozeduzari::Direction::remove);
}
