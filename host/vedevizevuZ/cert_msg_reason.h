/* Why the host certificate service did not apply a request: what a reply
 * of the host messaging library carries besides its result, for the tools
 * that run on the host platform. Not part of the platform's declarations. */
#ifndef VEDEVIZEVUZ_CERT_MSG_REASON_H
#define VEDEVIZEVUZ_CERT_MSG_REASON_H

#include <stddef.h>

#include "cert_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reasons; a reply of an in-process handler (vedevizevuZ_control.h) gives
 * CERT_MSG_REASON_NONE or CERT_MSG_REASON_NOT_APPLIED. */
enum {
  CERT_MSG_REASON_NONE = 0,          /* applied */
  CERT_MSG_REASON_NOT_APPLIED = 1,   /* an operation failed; the service undid the others */
  CERT_MSG_REASON_TIME_UP = 2,       /* the client had stopped waiting before it started */
  CERT_MSG_REASON_NOT_PERMITTED = 3, /* an operation is for a set the client may not change */
  CERT_MSG_REASON_OVER_LIMIT = 4,    /* over one of the service's limits */
  CERT_MSG_REASON_MALFORMED = 5,     /* the service cannot read the request */
  CERT_MSG_REASON_CONFLICT = 6,      /* a registry change found the name taken or the set gone */
  CERT_MSG_REASON_TIME_RAN_OUT = 7,  /* its time ran out while applied; the service undid it */
  CERT_MSG_REASON_NOT_RECORDED = 8,  /* the audit log could not record it; undone */
  CERT_MSG_REASON_NOT_SYNCED = 9,    /* a set directory could not be synced; undone */
  /* Never on the wire: the request was not sent, since the socket's server
   * is neither root, the service's user nor this process's own uid. */
  CERT_MSG_REASON_UNTRUSTED_SERVICE = 100
};

/* Sends a change of the registry itself to the certificate service, to be
 * made there on this process's behalf: body is cert_msg_wire's encoding of
 * the change (encode_change_body), length its size. Waits for the answer as
 * cert_msg_send_req() does. 0 when answered, with *result 1 for applied;
 * 1 when not sent or not answered. cert_msg_last_reason() tells why. */
int cert_msg_send_registry_change(const char *body, size_t length, int *result);

/* The reason of a reply (0 for NULL). */
int cert_msg_reply_reason(const cert_msg *reply);
/* The reason of the reply to this thread's last send, also once the reply
 * is freed (as a commit frees it); 0 when that send got no reply. So a
 * tool that committed through the library can say why it failed. */
int cert_msg_last_reason(void);
/* A short text for reason, e.g. "the client may not change one of the
 * sets"; constant. */
const char *cert_msg_reason_text(int reason);

#ifdef __cplusplus
}
#endif

#endif
