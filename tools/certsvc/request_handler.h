// A whole request, from its client's credentials and payload to its outcome:
// checked (form, deadline, limits, authority) before anything is applied,
// then applied as a transaction with the enabling library: on a failed op or
// a deadline passed while applying, every change it made is taken back, in
// reverse order. Sockets and timers are the caller's.
#ifndef ROZEDUZARI_CERTSVC_REQUEST_HANDLER_H
#define ROZEDUZARI_CERTSVC_REQUEST_HANDLER_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "outcome.h"

namespace certsvc {

struct HandlerPolicy {
  // Besides root, the one uid that may change every set; every other peer
  // may change only the set directories that it owns.
  uid_t service_uid = 0;
  // Now on CLOCK_MONOTONIC, in microseconds: the clock of the deadlines.
  std::function<uint64_t()> now_us;
};

// true when uid may change any set.
bool privileged(uid_t uid, const HandlerPolicy &policy);

// client_gone tells whether the client has hung up (its answer would reach
// no one); asked once, before the first op is applied. The outcome's ops
// point into payload.
Outcome handle_request(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
                       const std::function<bool()> &client_gone);

}  // namespace certsvc

#endif
