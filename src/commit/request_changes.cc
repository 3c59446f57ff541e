#include "commit/commit_steps.h"
#include "platform/cert_enable.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

// Up to this many ids on either side a linear search of the other list is
// cheaper than hashing it: a set of that size is what most sets hold.
constexpr gsize kLinearSearchLimit = 16;

gsize list_length(char **list) { return list != nullptr ? g_strv_length(list) : 0; }

// The ids of to, when both lists are long enough that a search of to for
// every id of from would be quadratic; nullptr otherwise. The table borrows
// the strings of to.
UniqueHashTable index_when_long(char **from, char **to) {
  if (list_length(from) <= kLinearSearchLimit || list_length(to) <= kLinearSearchLimit)
    return nullptr;
  UniqueHashTable ids(g_hash_table_new(g_str_hash, g_str_equal));
  for (char **id = to; *id != nullptr; ++id) g_hash_table_add(ids.get(), *id);
  return ids;
}

// One operation for every id of from that to lacks, in the order of from.
// The server applies it at once (a failure there does not stop the others);
// a client queues it.
int request_missing(cert_msg *request, char **from, char **to, const char *path, int enable) {
  if (from == nullptr) return 0;
  const UniqueHashTable index = index_when_long(from, to);
  for (char **id = from; *id != nullptr; ++id) {
    const bool held =
        index ? g_hash_table_contains(index.get(), *id) : cert_set_find_string_in_arr(to, *id) != 0;
    if (held) continue;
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
