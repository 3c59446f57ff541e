/* Test control of the host enabling library. Not for production code. */
#ifndef RORURUV_CONTROL_H
#define RORURUV_CONTROL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cert_enable_control_call {
  int enable; /* 1 cert_enable, 0 cert_disable */
  const char *id;
  const char *path;
  int result;
} cert_enable_control_call;

/* Clears call counts, armed failures and the call log, and stops
 * recording. */
void cert_enable_control_reset(void);
/* Nonzero: from now on, log every call (cert_enable_control_log); 0: log
 * nothing, as in production. */
void cert_enable_control_record(int on);
/* As cert_util_control_fail, for "cert_enable", "cert_disable" and
 * "cert_enable_sync_dir" (cert_enable_host.h): a failing
 * call returns non-zero and changes nothing. */
void cert_enable_control_fail(const char *function, int nth);
int cert_enable_control_calls(const char *function);
/* Every call made while recording since the reset, in order; valid until
 * the next reset. */
size_t cert_enable_control_log_size(void);
const cert_enable_control_call *cert_enable_control_log(size_t i);

#ifdef __cplusplus
}
#endif

#endif
