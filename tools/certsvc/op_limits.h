// The limits on the ops that requests carry: --max-ops for one request, and
// for each uid other than root and the service's a budget of ops a minute
// (--max-ops-per-uid-minute). The clock is the caller's (the policy's), so
// that the budget's refill can be followed without waiting.
#ifndef ROZEDUZARI_CERTSVC_OP_LIMITS_H
#define ROZEDUZARI_CERTSVC_OP_LIMITS_H

#include <sys/types.h>

#include <cstdint>
#include <unordered_map>

#include "outcome.h"
#include "request_handler.h"

namespace certsvc {

class OpLimits {
 public:
  OpLimits(uint32_t max_ops, uint32_t max_ops_per_uid_minute)
      : max_ops_(max_ops), per_minute_(max_ops_per_uid_minute) {}

  // Whether a request of count ops is within max_ops and, for a peer whom
  // policy does not make privileged, what its uid has left of the budget at
  // policy.now_us(), which it then takes; false with the refusal in
  // *outcome, and nothing taken. A uid's budget is full at its first
  // request and fills back evenly, a minute from empty to full (never above
  // full), worked out at each of its requests, refused ones too.
  bool admit(const Peer &peer, uint32_t count, const HandlerPolicy &policy, Outcome *outcome);

 private:
  struct Budget {
    double left = 0;     // ops
    uint64_t at_us = 0;  // when left was worked out
  };
  uint32_t max_ops_;
  uint32_t per_minute_;
  std::unordered_map<uid_t, Budget> budgets_;
};

}  // namespace certsvc

#endif
