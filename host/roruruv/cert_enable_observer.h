/* Lets a program see every enable and disable that its process makes
 * through this library, with the result: certset, opened as the
 * certificate service, records those of the library's commits in the audit
 * log. Not part of the platform's declarations. */
#ifndef RORURUV_CERT_ENABLE_OBSERVER_H
#define RORURUV_CERT_ENABLE_OBSERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* enable: 1 cert_enable, 0 cert_disable; result: what the call returned.
 * id and path are valid for the length of the call. */
typedef void (*cert_enable_observer)(int enable, const char *id, const char *path, int result,
                                     void *data);

/* From now on, observer(..., data) after every call; NULL: none. One
 * observer per process; the calls come on the calling thread. */
void cert_enable_observe(cert_enable_observer observer, void *data);

/* Asked before every cert_enable and cert_disable: non-zero refuses the
 * call, which then changes nothing, returns 1 and is observed so. certsvc
 * lets the library make only the changes that its journal holds. One guard
 * per process; NULL: none. */
typedef int (*cert_enable_guard)(int enable, const char *id, const char *path, void *data);
void cert_enable_guard_calls(cert_enable_guard guard, void *data);

#ifdef __cplusplus
}
#endif

#endif
