// The process-wide registry state. Read and written by every subsystem; the
// loader and the teardown live in registry/.
#ifndef ROZEDUZARI_REGISTRY_STATE_H
#define ROZEDUZARI_REGISTRY_STATE_H

#include <glib.h>

namespace rozeduzari {

extern int lock_handle;  // -1 while no lock is held
extern int owner_uid;
extern int server_mode;
extern int use_mainloop;
extern GHashTable *set_table;      // name -> CertSet, value destructor free_cert_set
extern GHashTable *cert_table;     // id -> id
extern GHashTable *ca_table;       // id -> id
extern GHashTable *trusted_table;  // id -> id
// True only after an init that loaded both files completely; commits are
// refused otherwise, so that a partial registry never overwrites the file.
extern bool registry_complete;

int load_registry(int server_mode, int use_mainloop, int owner_uid);
void clear_id_tables();

}  // namespace rozeduzari

#endif
