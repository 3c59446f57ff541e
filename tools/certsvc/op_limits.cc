/*
 * Checks a request's op count against the fixed cap first, then charges an unprivileged uid's
 * budget, which is kept as a fraction and topped up by elapsed time.
 */
#include "op_limits.h"

#include <glib.h>

#include <algorithm>

namespace certsvc {

bool OpLimits::admit(const Peer &peer, uint32_t count, const HandlerPolicy &policy,
                     Outcome *outcome) {
  outcome->peer = peer;
  outcome->op_count = count;
  if (count > max_ops_) {
    outcome->refusal = Refusal::kTooManyOps;
    outcome->limit_name = "--max-ops";
    outcome->limit = max_ops_;
    return false;
  }
  if (privileged(peer.uid, policy)) return true;
  const double full = per_minute_;
  const uint64_t now = policy.now_us();
  auto [it, is_new] = budgets_.try_emplace(peer.uid, Budget{full, now});
  Budget &budget = it->second;
  if (!is_new) {
    // At 600 ops a minute, 5 seconds add 5,000,000 * 600 / 60,000,000 = 50 ops; the double keeps
    // fractions, so closely spaced requests do not lose their refill.
    const double refill = static_cast<double>(now - budget.at_us) * full / (60.0 * G_USEC_PER_SEC);
    budget.left = std::min(full, budget.left + refill);
    budget.at_us = now;
  }
  if (count > budget.left) {
    outcome->refusal = Refusal::kOverOpBudget;
    outcome->limit_name = "--max-ops-per-uid-minute";
    outcome->limit = static_cast<uint64_t>(budget.left);
    outcome->detail = per_minute_;
    return false;
  }
  budget.left -= count;
  return true;
}

}  // namespace certsvc
