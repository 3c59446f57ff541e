// Failure injection for the POSIX calls that the library makes itself. The
// test executable defines these functions, so the library's calls reach them
// first; each forwards to the C library unless a failure is armed.
#ifndef ROZEDUZARI_TESTS_POSIX_FAULTS_H
#define ROZEDUZARI_TESTS_POSIX_FAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Disarms everything and clears the call counts. */
void posix_fault_reset(void);
/* The nth call from now (1 the next) of function fails once with errno err;
 * nth < 0 fails every call. Functions: "mkdirat", "fstat", "fchown", "chown",
 * "rename", "openat", "open", "fsync", "fdatasync", "pread", "pwrite", "ftruncate",
 * "pwritev". */
void posix_fault_arm(const char *function, int nth, int err);
/* Once, right after a successful fstat of a descriptor of the file at path
 * (same device and inode), appends text to that file: it grows between the
 * size that fstat gave and the reads that follow. posix_fault_reset disarms.
 * 0 when path cannot be looked at (nothing is armed). */
int posix_fault_grow_after_fstat(const char *path, const char *text);
/* Calls of function since the reset. */
int posix_fault_calls(const char *function);
/* The mode that the last open or openat creating a file whose path begins
 * with prefix asked for (before the umask), among the last 16 creations since
 * the reset; -1 for none. */
int posix_fault_created_mode(const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
