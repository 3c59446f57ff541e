/* What the host enabling library offers the host's own certificate service
 * besides the two platform calls: the state of an entry before a change, so
 * that a request can be undone exactly; the owner of a set directory, so
 * that a client acts only on its own sets; and a sync of a set directory,
 * so that an answer "applied" outlasts a power cut. Not part of the
 * platform's declarations. */
#ifndef RORURUV_CERT_ENABLE_HOST_H
#define RORURUV_CERT_ENABLE_HOST_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when id is enabled for path (its entry is in the set directory), 0 when
 * it is not (no entry, or no set directory), -1 when that cannot be told. */
int cert_enable_state(const char *id, const char *path);
/* The owner of path's set directory in *uid, the directory reached below
 * the certificate root without following a link. 0 when found; 1 when
 * there is no such directory (*uid left alone). */
int cert_enable_dir_owner(const char *path, uid_t *uid);
/* Syncs path's set directory, so that the entries made and removed in it
 * are on disk. 0 when done. */
int cert_enable_sync_dir(const char *path);

/* The same on a set directory held open, so that a run of changes acts on
 * the directory whose owner was checked, whatever is renamed meanwhile.
 *
 * cert_enable_open_set_dir opens path's set directory, reached as above:
 * the descriptor (the caller closes it), or -1 with errno set (ENOENT: no
 * such directory; EINVAL: a path that would leave the root).
 * cert_enable_lock_set_dir takes the set directory's lock, which
 * cert_enable and cert_disable take for each change they make: 0 taken
 * (held until the descriptor is closed), 1 another holder kept it for
 * wait_ms, -1 it cannot be taken. The other calls act on an entry of the
 * open directory as the calls by path do: cert_enable_state_at as
 * cert_enable_state, cert_enable_at and cert_disable_at as cert_enable and
 * cert_disable (and fail where armed as they are), cert_enable_sync_set_dir
 * as cert_enable_sync_dir. */
int cert_enable_open_set_dir(const char *path);
int cert_enable_lock_set_dir(int dir_fd, int wait_ms);
int cert_enable_state_at(int dir_fd, const char *id);
int cert_enable_at(int dir_fd, const char *id);
int cert_disable_at(int dir_fd, const char *id);
int cert_enable_sync_set_dir(int dir_fd);

#ifdef __cplusplus
}
#endif

#endif
