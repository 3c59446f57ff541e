// The steps of a commit: the diff of one kind into operations, the reply's
// result, and the rewrite of the set file from the registry.
#ifndef ROZEDUZARI_COMMIT_COMMIT_STEPS_H
#define ROZEDUZARI_COMMIT_COMMIT_STEPS_H

#include <glib.h>

#include "platform/cert_msg.h"

namespace rozeduzari {

// Every id of old_list that new_list lacks is disabled for path: queued on
// request, or disabled at once in server mode. 1 when an operation cannot be
// queued (the ids after it are not).
int request_removals(cert_msg *request, char **old_list, char **new_list, const char *path);
// The mirror image: every id of new_list that old_list lacks is enabled.
int request_additions(cert_msg *request, char **old_list, char **new_list, const char *path);
// Rewrites the set file from set_table, with its mode and owner. 0 or 1.
int save_set_file();
// Sets key of group to the encoded ids; a NULL list writes no key. 1, and no
// key written, when an id cannot be encoded.
int write_encoded_list(char **ids, GKeyFile *file, const char *group, const char *key);
// Frees the vector that saves keep between lists; the registry's close
// calls it.
void release_encoded_lists();

}  // namespace rozeduzari

#endif
