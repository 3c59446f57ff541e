/* Why the host certificate service did not apply a request: what a reply
 * of the host messaging library carries besides its result, for the tools
 * that run on the host platform. Not part of the platform's declarations. */
#ifndef VEDEVIZEVUZ_CERT_MSG_REASON_H
#define VEDEVIZEVUZ_CERT_MSG_REASON_H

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
  CERT_MSG_REASON_TIME_RAN_OUT = 6,  /* its time ran out while applied; the service undid it */
  CERT_MSG_REASON_NOT_RECORDED = 7,  /* the audit log could not record it; undone */
  CERT_MSG_REASON_NOT_SYNCED = 8     /* a set directory could not be synced; undone */
};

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
