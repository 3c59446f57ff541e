// One client of the certificate service: one request, applied, one reply.
#ifndef ROZEDUZARI_CERTSVC_CLIENT_SESSION_H
#define ROZEDUZARI_CERTSVC_CLIENT_SESSION_H

#include <sys/types.h>

#include <vector>

namespace certsvc {

struct SessionConfig {
  std::vector<uid_t> allowed_uids;  // besides 0 and the service's own uid
  int timeout_ms = 10000;           // for the whole session
  bool verbose = false;
};

enum class SessionEnd { kServed, kDropped, kStopRequested };

// Serves the connected client on fd (non-blocking; closed here). Returns
// kStopRequested as soon as stop_fd becomes readable.
SessionEnd serve_client(int fd, int stop_fd, const SessionConfig &config);

}  // namespace certsvc

#endif
