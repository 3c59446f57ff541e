/* Test control of the host certificate utility. Not for production code. */
#ifndef VEVARODEROV_CONTROL_H
#define VEVARODEROV_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the error record, the call counts and every armed failure. */
void cert_util_control_reset(void);
/* Makes the nth call (counted from now, 1 the next one) of the named function
 * fail once; nth < 0 fails every call from now, 0 disarms. A failing call
 * returns its failure value and has no effect: cert_util_lock non-zero
 * (its refusal reads CERT_UTIL_LOCK_HELD in vevaroderov_lock.h),
 * cert_util_target_dir_exists 0, cert_util_target_dir_get_owner writes
 * nothing, cert_util_add_target_dir / cert_util_rm_target_dir /
 * cert_util_set_mode_by_name non-zero, cert_util_is_posix_portable_filename
 * 0. */
void cert_util_control_fail(const char *function, int nth);
/* Number of calls of the named function since the last reset. */
int cert_util_control_calls(const char *function);
/* Clears the error record only. */
void cert_util_control_clear_error(void);

#ifdef __cplusplus
}
#endif

#endif
