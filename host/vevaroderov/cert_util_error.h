/* The error record of the certificate utility (libvevaroderov): the code and
 * text of a failure that a library on it reported, kept for the process.
 * librozeduzari records the first failure of its calls here and never clears
 * it (codes in rozeduzari.h); a caller reads it after a call that failed.
 * Link with -lvevaroderov. */
#ifndef CERT_UTIL_ERROR_H
#define CERT_UTIL_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The recorded code: 0 while no error is recorded. */
int cert_util_error_code(void);
/* The recorded text: "" while no error is recorded. Constant, owned by the
 * library, valid until the next record. */
const char *cert_util_error_msg(void);
/* Records code and msg (at most 255 characters are kept) in place of what was
 * recorded. */
void cert_util_error_code_msg(int code, const char *msg);

#ifdef __cplusplus
}
#endif

#endif
