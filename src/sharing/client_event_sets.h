// Client event sets: the client sets of the event function for HTTP, SMTP
// and FTP.
#ifndef ROZEDUZARI_SHARING_CLIENT_EVENT_SETS_H
#define ROZEDUZARI_SHARING_CLIENT_EVENT_SETS_H

#include <glib.h>

namespace rozeduzari {

extern const char *const client_event_paths[3];

// True when path holds one of client_event_paths as a plain substring, at any
// place. The one test for "is a client event set", also for new sets.
bool is_client_event_path(const char *path);

// Stores in *list a new array of copies of the names of every registered
// client event set (no NULL end; release with cert_util_ptr_array_destroy).
void client_event_set_names(GPtrArray **list);

}  // namespace rozeduzari

#endif
