#include "commit/commit_steps.h"

namespace rozeduzari {

// The reply's result parameter sits behind four first members; a reply that
// lacks one of them carries no success.
int reply_result(const cert_msg *reply) {
  if (reply == nullptr || reply->body == nullptr || reply->body->ops == nullptr ||
      reply->body->ops->first == nullptr)
    return 0;
  return cert_prm_get_int(reply->body->ops->first->result);
}

}  // namespace rozeduzari
