/* Certificate messaging: requests to the certificate service and its
 * replies. Handles are opaque except for the chain of first members that
 * leads from a reply to its result parameter:
 *   reply->body->ops->first->result  (four first-member steps)
 * The host implementation keeps its own data behind these prefixes. */
#ifndef ROZEDUZARI_PLATFORM_CERT_MSG_H
#define ROZEDUZARI_PLATFORM_CERT_MSG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cert_prm cert_prm; /* one parameter; read with cert_prm_get_int */

typedef struct cert_msg_op {
  cert_prm *result; /* first member: the operation's first parameter */
} cert_msg_op;

typedef struct cert_msg_op_list {
  cert_msg_op *first; /* first member: the first operation */
} cert_msg_op_list;

typedef struct cert_msg_body {
  cert_msg_op_list *ops; /* first member: the operation list */
} cert_msg_body;

typedef struct cert_msg {
  cert_msg_body *body; /* first member: the body */
} cert_msg;

/* Parameter tags of cert_msg_add_op. */
enum { CERT_MSG_PRM_ID = 0, CERT_MSG_PRM_ENABLE = 1, CERT_MSG_PRM_PATH = 2 };
/* The request type of a certificate set change. */
enum { CERT_MSG_TYPE_CERT_SET = 5 };

/* Creates an empty request of the given type in *req. 0 when done. */
int cert_msg_init(cert_msg **req, int type);
/* Queues one operation: (id_tag, id), (enable_tag, enable), (path_tag, path).
 * 0 when queued. */
int cert_msg_add_op(cert_msg *req, int id_tag, const char *id, int enable_tag, int enable,
                    int path_tag, const char *path);
/* Number of queued operations (0 for NULL). */
int cert_msg_no_ops(const cert_msg *req);
/* Delivers req to the certificate service and waits for its answer; *reply is
 * filled on success. 0 when answered; non-zero when not delivered or the
 * answer is malformed (*reply left alone). */
int cert_msg_send_req(cert_msg **reply, cert_msg *req);
/* As cert_msg_send_req, dispatching the thread-default GMainContext while it
 * waits. */
int cert_msg_send_req_mainloop(cert_msg **reply, cert_msg *req);
/* Frees a request or a reply; NULL is allowed. */
void cert_msg_destroy(cert_msg *msg);
/* The integer value of a parameter (0 for NULL). */
int cert_prm_get_int(const cert_prm *prm);

/* Whether a reply says that the service applied its request: its result
 * parameter, reached by the four first members above, is nonzero. A reply
 * that lacks one of them (or NULL) carries no success. The one reader of
 * that chain, for the library and the tools alike. */
static inline int cert_msg_reply_applied(const cert_msg *reply) {
  if (reply == NULL || reply->body == NULL || reply->body->ops == NULL ||
      reply->body->ops->first == NULL)
    return 0;
  return cert_prm_get_int(reply->body->ops->first->result) != 0;
}

#ifdef __cplusplus
}
#endif

#endif
