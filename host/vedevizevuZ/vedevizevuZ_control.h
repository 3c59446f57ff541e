/* Test control of the host messaging library. Not for production code. */
#ifndef VEDEVIZEVUZ_CONTROL_H
#define VEDEVIZEVUZ_CONTROL_H

#include <stddef.h>

#include "cert_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One queued operation as the certificate service sees it. */
typedef struct cert_msg_control_op {
  const char *id;
  int enable;
  const char *path;
} cert_msg_control_op;

/* Answers a request in process instead of the socket: returns the reply's
 * result value (1 applied, 0 not). */
typedef int (*cert_msg_control_handler)(const cert_msg_control_op *ops, size_t n_ops,
                                        void *user_data);

/* Clears call counts, armed failures, the handler and the sent log, and
 * stops recording. */
void cert_msg_control_reset(void);
/* Nonzero: from now on, record every operation of every request answered
 * (cert_msg_control_sent); 0: record nothing, as in production. */
void cert_msg_control_record(int on);
/* As cert_util_control_fail, for "cert_msg_init", "cert_msg_add_op",
 * "cert_msg_send_req" and "cert_msg_send_req_mainloop" (non-zero result). */
void cert_msg_control_fail(const char *function, int nth);
int cert_msg_control_calls(const char *function);
/* NULL handler: deliver to the certificate service's socket. */
void cert_msg_control_set_handler(cert_msg_control_handler handler, void *user_data);
/* Every operation of every request answered while recording since the
 * reset, in order; the entries stay valid until the next reset. */
size_t cert_msg_control_sent_count(void);
const cert_msg_control_op *cert_msg_control_sent(size_t i);
/* Operation i of a request, or NULL past the end. */
const cert_msg_control_op *cert_msg_control_queued(const cert_msg *req, size_t i);

#ifdef __cplusplus
}
#endif

#endif
