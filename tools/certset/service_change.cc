/*
 * Decides whether a registry change goes to the certificate service, and encodes it, sends it and
 * turns the reply into an exit status. send_change does not ask changes_through_service itself, so
 * that test belongs to the caller. Where a failure has a hint, the error line is printed before
 * it.
 */
#include "service_change.h"

#include <glib.h>
#include <unistd.h>

#include "cert_msg_reason.h"
#include "cert_util.h"
#include "errors.h"
#include "registry_trust.h"
#include "support/glib_ptr.h"

namespace certset {

bool changes_through_service(const Invocation &invocation) {
  if (invocation.server_uid || registry_trust::trusted_uid(geteuid())) return false;
  rozeduzari::UniqueString base(g_path_get_dirname(cert_util_get_cert_set_conf_full()));
  // access also fails when the directory does not exist, so the answer is true then too.
  return access(base.get(), W_OK) != 0;
}

int send_change(const Invocation &invocation, const cert_msg_wire::RegistryChange &change) {
  const std::string body = cert_msg_wire::encode_change_body(change);
  int result = 0;
  const bool answered = cert_msg_send_registry_change(body.data(), body.size(), &result) == 0;
  const int reason = cert_msg_last_reason();
  // An answer alone is no success: result, which starts at 0, must have become 1.
  if (answered && result == 1) return kSuccess;
  // Tested before the missing answer, so that this reason is still reported when answered is
  // false.
  if (reason == CERT_MSG_REASON_UNTRUSTED_SERVICE)
    return tool_failure(invocation, kCodeFailed,
                        "the change was not sent: " + std::string(cert_msg_reason_text(reason)) +
                            " (" + service_socket_path() + ")");
  if (!answered) {
    const int status = tool_failure(invocation, kCodeFailed,
                                    "the change was not made: the certificate service did not "
                                    "answer");
    hint_if_no_service(invocation);
    return status;
  }
  const int status =
      tool_failure(invocation, reason == CERT_MSG_REASON_CONFLICT ? kCodeBadArgument : kCodeFailed,
                   std::string("the certificate service did not make the change: ") +
                       cert_msg_reason_text(reason));
  if (reason == CERT_MSG_REASON_NOT_PERMITTED)
    print_hint("a user that is not root changes only the sets it owns");
  return status;
}

}  // namespace certset
