// Internal operations on set records.
#ifndef ROZEDUZARI_SETS_CERT_SET_RECORD_H
#define ROZEDUZARI_SETS_CERT_SET_RECORD_H

#include "rozeduzari.h"

namespace rozeduzari {

// Releases a record: name, path, cert, ca, trusted, then the record. Also the
// value destructor of set_table (hence the gpointer).
void free_cert_set(void *set);
// Replaces the list of the first non-NULL vector's kind by a copy of it
// without repeats.
void set_member_list(CertSet *set, char **cert, char **ca, char **trusted);
// 1 when the two lists differ in the one-way sense of cert_set_cmp_sets.
int lists_differ(char **first, char **second);
// True when name can stand as a group name of the set file: no '[', ']' or
// control byte. A key file drops any other group silently when it is saved.
// (Bytes that are not UTF-8 are kept, so a loaded set of such a name saves.)
bool is_storable_set_name(const char *name);

}  // namespace rozeduzari

#endif
