// certsvc's defaults, in one place: the service's configuration and the
// command line start from them, --help and the man page print them, and the
// build reads the memory figures below for the unit's MemoryMax (so each
// figure stays a plain "name = number;" line).
#ifndef ROZEDUZARI_CERTSVC_DEFAULTS_H
#define ROZEDUZARI_CERTSVC_DEFAULTS_H

#include <sys/types.h>

#include <cstdint>

#include "cert_msg_wire.h"
#include "hook_runner.h"

namespace certsvc {

struct Defaults {
  mode_t socket_mode = 0660;
  int client_timeout_ms = 10000;  // for each connection, from accept to reply
  unsigned max_clients = 128;
  // --reserved-clients: max_clients / reserved_clients_divisor.
  unsigned reserved_clients_divisor = 8;
  unsigned max_clients_per_uid = 16;
  unsigned accepts_per_turn = 16;
  // Ops of one request: twice a client event set of 100,000 CAs, the
  // largest that the benchmarks use. And ops that the requests of one uid
  // other than root and the service's own may carry in a minute.
  uint32_t max_ops = 200000;
  uint32_t max_ops_per_uid_minute = 400000;
  int hook_timeout_ms = hooks::kDefaultTimeoutMs;  // for each hook of hooks.d, from its start
  // Payload that all incomplete requests may announce together, and that
  // those of one uid may (the largest request).
  uint64_t max_incomplete_mib = 256;
  uint64_t request_mib = 64;
  // The program itself with GLib and its heap. With the two figures above
  // it makes the unit's MemoryMax: the incomplete requests, the one request
  // being applied (its payload and its ops split out of it), and this.
  // Measured: a peak resident size of 261 MiB with the budget filled by
  // 64 MiB requests, of 70 MiB for one complete request of 6 million ops,
  // so the bound leaves room for page cache and fragmentation.
  uint64_t program_mib = 128;

  constexpr unsigned reserved_clients(unsigned clients) const {
    return clients / reserved_clients_divisor;
  }
  constexpr uint64_t max_incomplete_bytes() const { return max_incomplete_mib << 20; }
  constexpr uint64_t max_incomplete_bytes_per_uid() const { return request_mib << 20; }
  constexpr uint64_t memory_max_mib() const {
    return max_incomplete_mib + 2 * request_mib + program_mib;
  }
};

inline constexpr Defaults kDefaults{};

static_assert(kDefaults.max_incomplete_bytes_per_uid() == cert_msg_wire::kMaxRequestPayload,
              "one uid's incomplete requests may announce the largest request");

}  // namespace certsvc

#endif
