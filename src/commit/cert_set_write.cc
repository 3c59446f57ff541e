#include "commit/commit_steps.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

// Queues (or, in server mode, applies) every removal of every kind before
// the first addition. 1 when an operation cannot be queued.
int request_changes(cert_msg *request, const CertSet *old_set, const CertSet *new_set) {
  if (old_set != nullptr) {
    char **kept_cert = new_set ? new_set->cert : nullptr;
    char **kept_ca = new_set ? new_set->ca : nullptr;
    char **kept_trusted = new_set ? new_set->trusted : nullptr;
    if (request_removals(request, old_set->cert, kept_cert, old_set->path) ||
        request_removals(request, old_set->ca, kept_ca, old_set->path) ||
        request_removals(request, old_set->trusted, kept_trusted, old_set->path))
      return 1;
  }
  if (new_set != nullptr) {
    char **had_cert = old_set ? old_set->cert : nullptr;
    char **had_ca = old_set ? old_set->ca : nullptr;
    char **had_trusted = old_set ? old_set->trusted : nullptr;
    if (request_additions(request, had_cert, new_set->cert, new_set->path) ||
        request_additions(request, had_ca, new_set->ca, new_set->path) ||
        request_additions(request, had_trusted, new_set->trusted, new_set->path))
      return 1;
  }
  return 0;
}

// Sends a non-empty request and reads the service's answer. 1 when it was
// not delivered or not applied.
int send_request(cert_msg **reply, cert_msg *request, int *service_updated) {
  *service_updated = 0;
  if (cert_msg_no_ops(request) == 0) return 0;
  int sent =
      use_mainloop ? cert_msg_send_req_mainloop(reply, request) : cert_msg_send_req(reply, request);
  if (sent != 0) return 1;
  if (!cert_msg_reply_applied(*reply)) {
    log_line("%sFailed to configure certificates");
    return 1;
  }
  *service_updated = 1;
  return 0;
}

}  // namespace
}  // namespace rozeduzari

using namespace rozeduzari;

int cert_set_write(CertSet *old_set, CertSet *new_set, int *service_updated) noexcept {
  int ignored_flag;
  if (service_updated == nullptr) service_updated = &ignored_flag;
  *service_updated = 0;
  // A partial registry would overwrite the file with what it failed to read.
  if (set_table == nullptr || !registry_complete) {
    report(1, "Error configuring certs");
    return 1;
  }

  cert_msg *request = nullptr, *reply = nullptr;
  cert_msg_init(&request, CERT_MSG_TYPE_CERT_SET);
  int failed =
      request_changes(request, old_set, new_set) || send_request(&reply, request, service_updated);
  cert_msg_destroy(request);
  cert_msg_destroy(reply);
  if (failed) {
    *service_updated = 0;
    report(1, "Error configuring certs");
    return 1;
  }

  if (old_set != nullptr && new_set == nullptr && old_set->name != nullptr)
    g_hash_table_remove(set_table, old_set->name);
  return save_set_file();
}
