#include "fault_plan.h"

#include <map>
#include <mutex>
#include <string>

namespace host {
namespace {

std::mutex plan_mutex;

// Never erased (reset zeroes them), since call sites keep pointers to them.
std::map<std::string, FaultEntry, std::less<>> &entries() {
  static auto *table =
      new std::map<std::string, FaultEntry, std::less<>>();  // lives for the process
  return *table;
}

// plan_mutex must be held.
FaultEntry &entry_named(const char *function) {
  auto it = entries().find(function);
  if (it == entries().end()) it = entries().try_emplace(function).first;
  return it->second;
}

}  // namespace

// plan_mutex must be held.
void FaultPlan::update_armed() {
  bool armed = false;
  for (const auto &named : entries())
    armed = armed || named.second.fail_all || named.second.fail_at != 0;
  armed_.store(armed, std::memory_order_relaxed);
}

void FaultPlan::reset() {
  std::lock_guard<std::mutex> guard(plan_mutex);
  watch();
  for (auto &named : entries()) {
    named.second.calls.store(0, std::memory_order_relaxed);
    named.second.fail_at = 0;
    named.second.fail_all = false;
  }
  armed_.store(false, std::memory_order_relaxed);
}

void FaultPlan::arm(const char *function, int nth) {
  std::lock_guard<std::mutex> guard(plan_mutex);
  watch();
  FaultEntry &e = entry_named(function);
  e.fail_all = nth < 0;
  e.fail_at = nth > 0 ? e.calls.load(std::memory_order_relaxed) + nth : 0;
  update_armed();
}

int FaultPlan::calls(const char *function) {
  std::lock_guard<std::mutex> guard(plan_mutex);
  watch();
  auto it = entries().find(function);
  return it == entries().end() ? 0 : it->second.calls.load(std::memory_order_relaxed);
}

bool FaultPlan::counts_under_lock(CallSite &site) {
  std::lock_guard<std::mutex> guard(plan_mutex);
  FaultEntry *e = site.entry_.load(std::memory_order_relaxed);
  if (e == nullptr) {
    e = &entry_named(site.function_);
    site.entry_.store(e, std::memory_order_release);
  }
  const int call = e->calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (e->fail_all) return true;
  // At or past: a call counted without the lock while arm() ran still
  // leaves the next one to fail.
  if (e->fail_at != 0 && call >= e->fail_at) {
    e->fail_at = 0;
    update_armed();
    return true;
  }
  return false;
}

// Constant-initialised: ready before any constructor runs.
FaultPlan the_fault_plan;

}  // namespace host
