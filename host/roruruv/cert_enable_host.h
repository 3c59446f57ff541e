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

#ifdef __cplusplus
}
#endif

#endif
