#include <cstring>

#include "commit/commit_steps.h"
#include "platform/cert_enable.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

// Answers whether a list holds an id, for every id of the other list of a
// commit. The two are mostly the same ids in the same order (an edit takes
// out or adds a few), so the element after the last one found is tried
// first: then one comparison finds an id. Any other id is searched for,
// through the list itself for the first few and for a short list, and
// through a hash table of the list once there were more on a long one, so
// that two long lists in another order still cost time linear in their
// length.
class ListLookup {
 public:
  explicit ListLookup(char **list)
      : list_(list), next_(list), length_(list != nullptr ? g_strv_length(list) : 0) {}

  bool holds(const char *id) {
    if (list_ == nullptr) return false;
    if (*next_ != nullptr && std::strcmp(*next_, id) == 0) {
      ++next_;
      return true;
    }
    char **found = search(id);
    if (found == nullptr) return false;
    next_ = found + 1;
    return true;
  }

 private:
  // Lists up to this long are only ever searched element by element, and
  // a longer one that many times before it is hashed.
  static constexpr guint kLinearSearches = 16;

  char **search(const char *id) {
    if (!index_ && length_ > kLinearSearches && ++searches_ > kLinearSearches) {
      index_.reset(g_hash_table_new(g_str_hash, g_str_equal));
      // From the last to the first, so that a repeated id maps to its first
      // place, where a search of the list would find it.
      for (guint i = length_; i > 0; --i)
        g_hash_table_insert(index_.get(), list_[i - 1], list_ + i - 1);
    }
    if (index_) return static_cast<char **>(g_hash_table_lookup(index_.get(), id));
    for (char **element = list_; *element != nullptr; ++element)
      if (std::strcmp(*element, id) == 0) return element;
    return nullptr;
  }

  char **const list_;
  char **next_;
  const guint length_;
  guint searches_ = 0;
  UniqueHashTable index_;
};

// One operation for every id of from that to lacks, in the order of from.
// The server applies it at once (a failure there does not stop the others);
// a client queues it.
int request_missing(cert_msg *request, char **from, char **to, const char *path, int enable) {
  if (from == nullptr) return 0;
  ListLookup held(to);
  for (char **id = from; *id != nullptr; ++id) {
    if (held.holds(*id)) continue;
    if (server_mode) {
      if (enable)
        cert_enable(*id, path);
      else
        cert_disable(*id, path);
    } else if (cert_msg_add_op(request, CERT_MSG_PRM_ID, *id, CERT_MSG_PRM_ENABLE, enable,
                               CERT_MSG_PRM_PATH, path) != 0) {
      log_line("%sFailed to add %s", *id);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int request_removals(cert_msg *request, char **old_list, char **new_list, const char *path) {
  return request_missing(request, old_list, new_list, path, 0);
}

int request_additions(cert_msg *request, char **old_list, char **new_list, const char *path) {
  return request_missing(request, new_list, old_list, path, 1);
}

}  // namespace rozeduzari
