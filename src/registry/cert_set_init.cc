/*
 * Both entry points run load_registry; the server form takes the caller's uid and no main loop.
 */
#include <unistd.h>

#include "registry/registry_state.h"
#include "rozeduzari.h"

int cert_set_init(int use_mainloop) noexcept {
  const int uid = static_cast<int>(getuid());
  return rozeduzari::load_registry(0, use_mainloop, uid);
}

int cert_set_init_server(int uid) noexcept { return rozeduzari::load_registry(1, 0, uid); }
