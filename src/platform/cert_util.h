/* Certificate utility services: file locations, the registry lock, the error
 * record, kind names, target directories below the certificate root and the
 * ownership ids. Returned strings are constant and never freed. */
#ifndef ROZEDUZARI_PLATFORM_CERT_UTIL_H
#define ROZEDUZARI_PLATFORM_CERT_UTIL_H

#include <glib.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Full path of the set file (also the key of the registry lock). */
const char *cert_util_get_cert_set_conf_full(void);
/* Full path of the properties file. */
const char *cert_util_get_properties_conf_full(void);
/* The certificate root, ending with "/": relative paths are appended. */
const char *cert_util_get_cert_root_path(void);

/* Takes the registry lock for set_file, waiting a bounded time. 0 and *handle
 * filled when held; non-zero when refused. A process that holds the lock gets
 * the same handle again. */
int cert_util_lock(int *handle, const char *set_file);
/* Releases the lock; a negative handle is ignored. */
void cert_util_unlock(int handle);

/* The recorded error: 0 while none is recorded. */
int cert_util_error_code(void);
/* Records code and msg (at most 255 characters are kept). */
void cert_util_error_code_msg(int code, const char *msg);

/* Kind names of the properties file's "type" key. */
const char *cert_util_type_cert(void);
const char *cert_util_type_ca(void);
const char *cert_util_type_trusted(void);

/* Non-zero when name is a non-empty POSIX portable file name other than "."
 * and "..". */
int cert_util_is_posix_portable_filename(const char *name);

/* rel is a relative path below the certificate root (function/actor/service).
 * Non-zero when it exists as a directory, reached without following a link. */
int cert_util_target_dir_exists(const char *rel);
/* Writes the owner uid and group id of rel; leaves both alone on failure. */
void cert_util_target_dir_get_owner(const char *rel, int *uid, int *gid);
/* Creates rel and its missing parents: rel itself owned by uid:gid, the
 * parents it makes by the caller (group 0, mode 0755); existing directories
 * are left as they are. 0 when done. */
int cert_util_add_target_dir(const char *rel, int uid, int gid);
/* Removes the directory of a set path, with what it holds. Refuses a path that
 * would leave the root, and never follows a link. 0 when removed. */
int cert_util_rm_target_dir(const char *set_path);

/* chmod of path. 0 when done. */
int cert_util_set_mode_by_name(const char *path, mode_t mode);

uid_t cert_util_uid_root(void);
uid_t cert_util_uid_wsd(void);
gid_t cert_util_gid_cert(void);

/* Frees array (which has no element free function) and its strings; NULL
 * entries and a NULL array are allowed. Returns NULL. */
GPtrArray *cert_util_ptr_array_destroy(GPtrArray *array);

#ifdef __cplusplus
}
#endif

#endif
