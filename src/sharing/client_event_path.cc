/*
 * Tells client event paths by substring, so "event/client/http/0" matches through the first entry,
 * and a null path matches none.
 */
#include <cstring>

#include "sharing/client_event_sets.h"

namespace rozeduzari {

const char *const client_event_paths[3] = {"event/client/http", "event/client/smtp",
                                           "event/client/ftp"};

bool is_client_event_path(const char *path) {
  if (path == nullptr) return false;
  for (const char *text : client_event_paths) {
    if (std::strstr(path, text) != nullptr) return true;
  }
  return false;
}

}  // namespace rozeduzari
