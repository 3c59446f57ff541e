/* Why the registry lock was refused: kept by the host certificate utility for
 * the programs that report it (certset), beside cert_util_lock. */
#ifndef VEVARODEROV_LOCK_H
#define VEVARODEROV_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum cert_util_lock_refusal {
  /* The last cert_util_lock of the process took the lock, or none was made. */
  CERT_UTIL_LOCK_NOT_REFUSED = 0,
  /* Another process held the lock until the wait ran out. */
  CERT_UTIL_LOCK_HELD = 1,
  /* The directory of the lock file (the base directory) is missing, or is no
   * directory. */
  CERT_UTIL_LOCK_NO_DIRECTORY = 2,
  /* The lock file may not be opened or created. */
  CERT_UTIL_LOCK_DENIED = 3,
  /* A link, or something other than a regular file, is at the lock path. */
  CERT_UTIL_LOCK_NOT_REGULAR = 4,
  /* Any other failure of the system. */
  CERT_UTIL_LOCK_FAILED = 5
} cert_util_lock_refusal;

typedef struct cert_util_lock_status {
  cert_util_lock_refusal refusal;
  /* errno of the call that failed; 0 when the system gave none (a FIFO at the
   * lock path, an armed failure) and when not refused. */
  int error;
  /* The lock file's path; constant, never freed. NULL when no call with a set
   * file was made yet. */
  const char *path;
} cert_util_lock_status;

/* How the last call of cert_util_lock in this process ended. */
cert_util_lock_status cert_util_lock_last_status(void);

/* Called once by a cert_util_lock that has waited a second for the lock, so
 * that a program can say why it pauses: the lock file's path and the pid of
 * a process that holds the lock, 0 when the system does not tell. */
typedef void (*cert_util_lock_wait_notice)(const char *path, long holder_pid);
/* Sets the notice for every later cert_util_lock of the process; NULL (the
 * default) for none. */
void cert_util_lock_set_wait_notice(cert_util_lock_wait_notice notice);

#ifdef __cplusplus
}
#endif

#endif
