#include "fault_plan.h"

#include <glib.h>

#include <mutex>

namespace host {
namespace {

std::mutex plan_mutex;

// Function name -> FaultEntry. Never erased (reset zeroes them), since call
// sites keep pointers to them; a GHashTable, since the libraries keep no C++
// runtime. plan_mutex must be held.
GHashTable *entries() {
  static GHashTable *table = nullptr;  // lives for the process
  if (table == nullptr) table = g_hash_table_new(g_str_hash, g_str_equal);
  return table;
}

FaultEntry *entry_found(const char *function) {
  return static_cast<FaultEntry *>(g_hash_table_lookup(entries(), function));
}

// plan_mutex must be held.
FaultEntry &entry_named(const char *function) {
  FaultEntry *entry = entry_found(function);
  if (entry == nullptr) {
    entry = new FaultEntry();
    g_hash_table_insert(entries(), g_strdup(function), entry);
  }
  return *entry;
}

// Calls visit(entry) for every entry; plan_mutex must be held.
template <typename Visit>
void for_each_entry(Visit visit) {
  GHashTableIter it;
  gpointer value;
  g_hash_table_iter_init(&it, entries());
  while (g_hash_table_iter_next(&it, nullptr, &value)) visit(*static_cast<FaultEntry *>(value));
}

}  // namespace

// plan_mutex must be held.
void FaultPlan::update_armed() {
  bool armed = false;
  for_each_entry([&armed](const FaultEntry &e) { armed = armed || e.fail_all || e.fail_at != 0; });
  armed_.store(armed, std::memory_order_relaxed);
}

void FaultPlan::reset() {
  std::lock_guard<std::mutex> guard(plan_mutex);
  watch();
  for_each_entry([](FaultEntry &e) {
    e.calls.store(0, std::memory_order_relaxed);
    e.fail_at = 0;
    e.fail_all = false;
  });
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
  const FaultEntry *e = entry_found(function);
  return e == nullptr ? 0 : e->calls.load(std::memory_order_relaxed);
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
