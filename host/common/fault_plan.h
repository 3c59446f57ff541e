// Failure injection shared by the host platform libraries' control headers:
// a table of named functions, each with a call count and an armed failure.
// Built with the test controls only (ROZEDUZARI_TEST_CONTROLS); without them
// no call fails on purpose and HOST_FAILS compiles away.
#ifndef ROZEDUZARI_HOST_FAULT_PLAN_H
#define ROZEDUZARI_HOST_FAULT_PLAN_H

#ifndef ROZEDUZARI_TEST_CONTROLS

#define HOST_FAILS(function) false

#else

#include <atomic>

namespace host {

// A named function's count and armed failure. Entries live as long as the
// plan, so that a call site can keep a pointer to its own.
struct FaultEntry {
  std::atomic<int> calls{0};
  int fail_at = 0;        // absolute call number that fails; 0 none (plan's lock)
  bool fail_all = false;  // plan's lock
};

// One place that calls a named function. It finds its entry on the first
// call and keeps it, so that counting a call needs no name lookup. Constant-
// initialised, so that a function-local static costs no guard.
class CallSite {
 public:
  constexpr explicit CallSite(const char *function) : function_(function) {}
  CallSite(const CallSite &) = delete;
  CallSite &operator=(const CallSite &) = delete;

 private:
  friend class FaultPlan;
  const char *const function_;
  std::atomic<FaultEntry *> entry_{nullptr};
};

// Counts the calls of named functions and says which call is to fail.
// nth > 0 arms the nth call from now (once); nth < 0 fails every call from
// now; nth == 0 disarms.
class FaultPlan {
 public:
  constexpr FaultPlan() = default;
  void reset();
  void arm(const char *function, int nth);
  int calls(const char *function);
  // Counts one call at site; true when that call is to fail. Runs on every
  // platform call (once per id in the codec). Calls are counted from the
  // first call of reset, arm or calls on: until a test has looked at the
  // plan, a call costs one load and a branch.
  bool fails(CallSite &site) {
    if (!watched_.load(std::memory_order_relaxed)) return false;
    FaultEntry *entry = site.entry_.load(std::memory_order_acquire);
    if (entry != nullptr && !armed_.load(std::memory_order_relaxed)) {
      entry->calls.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    return counts_under_lock(site);
  }

 private:
  bool counts_under_lock(CallSite &site);
  void update_armed();
  void watch() { watched_.store(true, std::memory_order_relaxed); }

  std::atomic<bool> watched_{false};  // calls are counted
  std::atomic<bool> armed_{false};    // some entry has a failure armed
};

// The plan of the library that this file is compiled into: hidden, so that
// each library has its own, and reached without a call, since the codec
// asks it once per id.
extern FaultPlan the_fault_plan __attribute__((visibility("hidden")));
inline FaultPlan &fault_plan() { return the_fault_plan; }

}  // namespace host

// Counts a call of function (a string literal) at this call site; true when
// the call is to fail.
#define HOST_FAILS(function)                               \
  (::host::fault_plan().fails([]() -> ::host::CallSite & { \
    static ::host::CallSite site(function);                \
    return site;                                           \
  }()))

#endif

#endif
