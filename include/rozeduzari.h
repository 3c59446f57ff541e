/*
 * rozeduzari: the machine's registry of certificate sets.
 *
 * Conventions that hold for every function below:
 *
 *  1. Registry. The registry is one state per process. Open it with
 *     cert_set_init() (a client) or cert_set_init_server() (the certificate
 *     service) before any other call, and close it with cert_set_destroy(),
 *     also after an init that failed: a failed init may still hold the
 *     set-file lock. Calls are not thread-safe; run them one at a time.
 *  2. Results. Operations that can fail return 0 on success and 1 on failure
 *     or refusal. Predicates return 1 for yes and 0 for no. Functions that
 *     return a pointer return NULL for "none" or on failure.
 *  3. Errors. A failure is logged through g_log() with no log domain at level
 *     G_LOG_LEVEL_WARNING, and recorded with the certificate utility's error
 *     record unless an earlier error is recorded there already: the first
 *     recorded error stays, and this library never clears it. A caller reads
 *     it with cert_util_error_code() and cert_util_error_msg(), declared in
 *     <cert_util_error.h> (link with -lvevaroderov). Codes: 1 an operation
 *     failed (file, directory, commit, bad configuration); 13 a bad
 *     argument, a set that does not exist, or a removal refused outside
 *     server mode; 14 a set name that is taken.
 *  4. Ownership. A string vector is a NULL-terminated array of strings; NULL
 *     means "no list", an empty vector (just the NULL end) means "a list with
 *     no ids". Vectors and strings handed out are new copies that the caller
 *     releases with g_strfreev() or g_free(). Registered records (from
 *     cert_set_lookup() and cert_set_init_set()) are borrowed: the registry
 *     owns them and they stay valid until the set is removed or replaced, or
 *     the registry is closed or opened again. Records from cert_set_copy_set()
 *     and cert_set_remove_set() belong to the caller, who releases them with
 *     cert_set_destroy_set(). Vectors passed in stay the caller's.
 *  5. NULL. Release functions accept NULL. A function that needs a set and is
 *     given NULL returns its failure value (1, NULL or 0) and does nothing.
 *     On failure, out-parameters are left alone unless a function says
 *     otherwise.
 *
 * Changes become durable only through cert_set_write(): it enables and
 * disables the certificates that a change added or took away, then rewrites
 * the set file from the registry.
 */
#ifndef ROZEDUZARI_H
#define ROZEDUZARI_H

#if defined(__GNUC__) && __GNUC__ >= 4
#define ROZEDUZARI_EXPORT __attribute__((visibility("default")))
#else
#define ROZEDUZARI_EXPORT
#endif

#ifdef __cplusplus
#define ROZEDUZARI_NOEXCEPT noexcept
extern "C" {
#else
#define ROZEDUZARI_NOEXCEPT
#endif

/* One certificate set. A record owns its strings and vectors. */
typedef struct CertSet {
  int uid;       /* owner uid */
  char *name;    /* unique among registered sets; group name in the set file */
  char *path;    /* function/actor/service/index, e.g. "event/client/http/0" */
  char **cert;   /* ids of kind cert, or NULL */
  char **ca;     /* ids of kind ca, or NULL */
  char **trusted; /* ids of kind trusted, or NULL */
} CertSet;

/* The two actor names a new set may use, in this order: "client", "server".
 * The entries may be changed; cert_set_init_set() reads them at each call
 * and refuses an entry that holds "/". */
ROZEDUZARI_EXPORT extern const char *cert_set_actor[2];

/* 0 at load; the library never reads it. */
ROZEDUZARI_EXPORT extern int debug;

/* ---- Lifecycle ---------------------------------------------------------- */

/* Opens the registry as a client: takes the set-file lock (held until
 * cert_set_destroy(), also when the load fails later), loads the properties
 * file and the set file. New sets get the process's real uid. A non-zero
 * use_mainloop makes commits wait for the certificate service with the
 * thread-default GMainContext running. Both files must be regular files
 * of at most 512 MiB (536870912 bytes); a larger one is refused before it
 * is read, and a file is read to its end, however it grows meanwhile.
 * A set file that is empty or holds a NUL byte is damaged (cut or zeroed)
 * and is refused: the init fails and nothing rewrites the file; a registry
 * without sets is saved as a comment line, never as an empty file. An empty
 * properties file lists no certificates. Opening an open registry reloads
 * it: records borrowed before are released. Returns 0 when loaded, 1 on
 * failure (code 1; a refused lock is not reported). */
ROZEDUZARI_EXPORT int cert_set_init(int use_mainloop) ROZEDUZARI_NOEXCEPT;

/* As cert_set_init(), for the certificate service: commits enable and disable
 * certificates directly, cert_set_exit_flexible_set() is allowed, and new
 * sets get uid. */
ROZEDUZARI_EXPORT int cert_set_init_server(int uid) ROZEDUZARI_NOEXCEPT;

/* Releases every table and record and the set-file lock. Safe before any
 * init and when called twice. */
ROZEDUZARI_EXPORT void cert_set_destroy(void) ROZEDUZARI_NOEXCEPT;

/* ---- Queries (none of them fails, logs or reads a file) ----------------- */

/* The registered set of that name (borrowed), or NULL (also for NULL). */
ROZEDUZARI_EXPORT CertSet *cert_set_lookup(const char *name) ROZEDUZARI_NOEXCEPT;
/* Number of registered sets; 0 while the registry is closed. */
ROZEDUZARI_EXPORT unsigned int cert_set_size(void) ROZEDUZARI_NOEXCEPT;
/* New vector of all set names, in no defined order; never NULL. */
ROZEDUZARI_EXPORT char **cert_set_names(void) ROZEDUZARI_NOEXCEPT;
/* 1 when id is known as a cert, a CA, a trusted certificate; 0 otherwise or
 * for NULL. The kinds are independent. */
ROZEDUZARI_EXPORT int cert_set_is_cert(const char *id) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT int cert_set_is_ca(const char *id) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT int cert_set_is_trusted(const char *id) ROZEDUZARI_NOEXCEPT;
/* New vector of every known cert id, in no defined order; never NULL. */
ROZEDUZARI_EXPORT char **cert_set_get_all_cert_ids(void) ROZEDUZARI_NOEXCEPT;

/* ---- Set records (in memory only; commit with cert_set_write()) ---------- */

/* Releases an unregistered record (a copy, or one from
 * cert_set_remove_set()). NULL does nothing. */
ROZEDUZARI_EXPORT void cert_set_destroy_set(CertSet *set) ROZEDUZARI_NOEXCEPT;

/* Replace the set's whole list of one kind by a copy of ids without repeats,
 * keeping the first occurrence of each id. Every id must be known for the
 * kind; otherwise 1 and the set is unchanged (nothing is reported). ids NULL
 * sets the list to NULL. ids must not be the set's own vector of that kind.
 * Need an open registry; 1 for a NULL set. */
ROZEDUZARI_EXPORT int cert_set_insert_cert(CertSet *set, char **ids) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT int cert_set_insert_ca(CertSet *set, char **ids) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT int cert_set_insert_trusted(CertSet *set, char **ids) ROZEDUZARI_NOEXCEPT;

/* New copy of the list of one kind, or NULL when the set has none. */
ROZEDUZARI_EXPORT char **cert_set_get_cert(const CertSet *set) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT char **cert_set_get_ca(const CertSet *set) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT char **cert_set_get_trusted(const CertSet *set) ROZEDUZARI_NOEXCEPT;

/* The record's own path (borrowed, not to be changed or freed). */
ROZEDUZARI_EXPORT const char *cert_set_get_path(const CertSet *set) ROZEDUZARI_NOEXCEPT;
/* The record's owner uid (0 for NULL). */
ROZEDUZARI_EXPORT int cert_set_get_uid(const CertSet *set) ROZEDUZARI_NOEXCEPT;
/* New string: the path up to its first "/" (empty when the path begins with
 * "/"). A path without "/" is reported as "Bad path '%s'", code 1: NULL. */
ROZEDUZARI_EXPORT char *cert_set_get_function(const CertSet *set) ROZEDUZARI_NOEXCEPT;

/* New unregistered copy of set (NULL for NULL), lists copied as they are. */
ROZEDUZARI_EXPORT CertSet *cert_set_copy_set(const CertSet *set) ROZEDUZARI_NOEXCEPT;

/* Removes the registered set named like old_set (releasing that record,
 * which may be old_set itself), then registers new_set, if not NULL, under
 * its own name; the registry owns it from then on. Does nothing when new_set
 * is the record that would be released. */
ROZEDUZARI_EXPORT void cert_set_replace_set(CertSet *old_set, CertSet *new_set) ROZEDUZARI_NOEXCEPT;

/* 1 when the vector holds id (whole-string comparison), else 0; 0 for a NULL
 * vector or a NULL id. */
ROZEDUZARI_EXPORT int cert_set_find_string_in_arr(char **ids, const char *id) ROZEDUZARI_NOEXCEPT;

/* 0 when every id of each of a's lists is in b's list of the same kind and no
 * list is NULL in one set only; 1 otherwise. Order and repeats do not count,
 * nor do ids that only b holds, nor uid, name or path. Both NULL: 0; one
 * NULL: 1. */
ROZEDUZARI_EXPORT int cert_set_cmp_sets(const CertSet *a, const CertSet *b) ROZEDUZARI_NOEXCEPT;

/* ---- Creation ----------------------------------------------------------- */

/* Makes, registers and returns (borrowed) a new set named name with the path
 * function/actor/service/N, N the smallest index free under that base, and
 * prepares its directory below the certificate root. A client event set
 * (base containing "event/client/http", "event/client/smtp" or
 * "event/client/ftp") gets every known CA; other sets get NULL lists. The
 * set reaches the set file with the caller's first cert_set_write(old NULL).
 * NULL when refused: no name (13), name taken (14), a name that the set file
 * cannot hold (13), a path outside the rules (13), which include an actor
 * that is one of cert_set_actor and holds no "/". A directory problem is
 * reported (code 1) or logged but still returns the registered set. */
ROZEDUZARI_EXPORT CertSet *cert_set_init_set(const char *name, const char *function,
                                             const char *actor,
                                             const char *service) ROZEDUZARI_NOEXCEPT;

/* ---- Commit ------------------------------------------------------------- */

/* Puts a change into effect: every id that left a list of old_set (the state
 * before; NULL for a new set) is disabled for old_set's path and every id
 * that joined one of new_set (the state after; NULL for a removal) is
 * enabled for new_set's path, through one request to the certificate service
 * (client) or directly (server). Then a removal drops old_set's name from
 * the registry and the set file is rewritten from the registry. Both NULL:
 * only the rewrite. *service_updated becomes 1 only when a request was sent
 * and the service reported success. Returns 0, or 1 on failure (code 1);
 * refused while no registry is open or after a failed init. Two failures of
 * the rewrite return 1 with nothing reported by this library: a list id
 * that the name codec cannot encode (the file is left as it was), and a mode
 * of 0644 that cannot be set on the new file (which may then be in place).
 * A rewrite that would make the set file larger than the 512 MiB that
 * cert_set_init() loads fails (code 1, the message names the bound) and
 * leaves the file as it was, so that a registry that loads stays loadable.
 * The file is written to a temp file of mode 0644 beside it, synced, and
 * renamed over it; temp files that an earlier killed rewrite left are
 * removed after a rewrite that went through. */
ROZEDUZARI_EXPORT int cert_set_write(CertSet *old_set, CertSet *new_set,
                                     int *service_updated) ROZEDUZARI_NOEXCEPT;

/* ---- Removal ------------------------------------------------------------ */

/* Takes the named set out of the registry only (nothing is disabled, the set
 * file keeps it until the next commit) and hands back the detached record,
 * its three lists set to NULL, which the caller releases with
 * cert_set_destroy_set(). NULL, reported with code 13, when no such set is
 * registered. */
ROZEDUZARI_EXPORT CertSet *cert_set_remove_set(const char *name) ROZEDUZARI_NOEXCEPT;

/* Certificate service only: deletes the registered set *set_ref for good
 * (its directory, its certificates, its registry entry and its group in the
 * set file) and sets *set_ref to NULL; 0 then, also when the set file could
 * not be rewritten (that failure is reported). 1, code 13, when set_ref or
 * *set_ref is NULL or the registry is not open in server mode. */
ROZEDUZARI_EXPORT int cert_set_exit_flexible_set(CertSet **set_ref) ROZEDUZARI_NOEXCEPT;

/* ---- CA sharing --------------------------------------------------------- */

/* 1 when a set that is not a client event set holds id in any of its lists;
 * 0 otherwise, for NULL, or while the registry is closed. */
ROZEDUZARI_EXPORT int cert_set_is_in_use(const char *id) ROZEDUZARI_NOEXCEPT;

/* Adds the CA id to every client event set that lacks it (registering it as a
 * CA first) / takes it out of every client event set that holds it,
 * committing each changed set in turn. Both copy id before they change any
 * set, so it may point into a registered set's own lists. 0 when done (also
 * with no client event set, or while the registry is closed); 1 for a NULL
 * id, or when the walk stopped at a failure: the sets before it stay
 * committed and the rest are untouched. An id that the set file cannot hold
 * (the empty id, for instance): the add refuses it with code 13 before
 * anything changes, where it would change a set (with no set lacking it, it
 * gives 0); no set can hold one, so the remove finds nothing to take out and
 * gives 0. The failing set is
 * changed in the registry only when its commit failed; when its new CA list
 * was refused (an id of its list is no longer known as a CA: "Bad cert_set
 * configuration", code 1) it keeps its CA list, and after an add the id
 * stays known as a CA. */
ROZEDUZARI_EXPORT int cert_set_use_all_ca_certs_add(const char *id) ROZEDUZARI_NOEXCEPT;
ROZEDUZARI_EXPORT int cert_set_use_all_ca_certs_remove(const char *id) ROZEDUZARI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ROZEDUZARI_H */
