// What certsvc asks of a service manager, where libsystemd is there at build
// time: the listening socket it hands over, and word of readiness and stop.
// Without it, there is no inherited socket and nothing to tell.
#ifndef ROZEDUZARI_CERTSVC_SERVICE_MANAGER_H
#define ROZEDUZARI_CERTSVC_SERVICE_MANAGER_H

#include <string>

namespace certsvc {

// The listening Unix stream socket handed over by the service manager
// (LISTEN_FDS/LISTEN_PID, for this process), -1 when none was, or -2 with
// *error set when what was handed over is not one such socket.
int inherited_listen_socket(std::string *error);
void notify_ready();
void notify_stopping();

}  // namespace certsvc

#endif
