#include "fault_plan.h"

#include <map>
#include <mutex>
#include <string>

namespace host {
namespace {

struct Entry {
  int calls = 0;
  int fail_at = 0;  // absolute call number that fails; 0 none
  bool fail_all = false;
};

std::mutex plan_mutex;
std::map<std::string, Entry> &entries() {
  static auto *table = new std::map<std::string, Entry>();  // lives for the process
  return *table;
}

// fails() runs on every call of a platform function, once per id in the
// codec. Its names are the string literals of the call sites, so the address
// of a name finds its entry again without building and comparing strings.
// Entries stay where they are until reset(), which forgets these too.
struct RecentEntry {
  const char *name = nullptr;
  Entry *entry = nullptr;
};
RecentEntry recent[4];
unsigned next_recent = 0;

// plan_mutex must be held.
Entry &entry_at_call_site(const char *function) {
  for (const RecentEntry &r : recent) {
    if (r.name == function) return *r.entry;
  }
  Entry &e = entries()[function];
  recent[next_recent] = {function, &e};
  next_recent = (next_recent + 1) % (sizeof recent / sizeof recent[0]);
  return e;
}

}  // namespace

void FaultPlan::reset() {
  std::lock_guard<std::mutex> guard(plan_mutex);
  for (RecentEntry &r : recent) r = RecentEntry();
  entries().clear();
}

void FaultPlan::arm(const char *function, int nth) {
  std::lock_guard<std::mutex> guard(plan_mutex);
  Entry &e = entries()[function];
  e.fail_all = nth < 0;
  e.fail_at = nth > 0 ? e.calls + nth : 0;
}

int FaultPlan::calls(const char *function) const {
  std::lock_guard<std::mutex> guard(plan_mutex);
  auto it = entries().find(function);
  return it == entries().end() ? 0 : it->second.calls;
}

bool FaultPlan::fails(const char *function) {
  std::lock_guard<std::mutex> guard(plan_mutex);
  Entry &e = entry_at_call_site(function);
  ++e.calls;
  if (e.fail_all) return true;
  if (e.fail_at != 0 && e.calls == e.fail_at) {
    e.fail_at = 0;
    return true;
  }
  return false;
}

FaultPlan &fault_plan() {
  static FaultPlan plan;
  return plan;
}

}  // namespace host
