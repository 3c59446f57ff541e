#include "commit/commit_steps.h"
#include "platform/cert_enable.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

// One operation for every id of from that to lacks. The server applies it at
// once (a failure there does not stop the others); a client queues it.
int request_missing(cert_msg *request, char **from, char **to, const char *path, int enable) {
  if (from == nullptr) return 0;
  for (char **id = from; *id != nullptr; ++id) {
    if (cert_set_find_string_in_arr(to, *id)) continue;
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
