/*
 * Starts closed: NULL tables make the queries answer empty, and lock_handle -1 gives
 * cert_set_destroy nothing to unlock.
 */
#include "registry/registry_state.h"

#include "rozeduzari.h"

namespace rozeduzari {

int lock_handle = -1;
int owner_uid = 0;
int server_mode = 0;
int use_mainloop = 0;
GHashTable *set_table = nullptr;
GHashTable *cert_table = nullptr;
GHashTable *ca_table = nullptr;
GHashTable *trusted_table = nullptr;
bool registry_complete = false;

}  // namespace rozeduzari

int debug = 0;
