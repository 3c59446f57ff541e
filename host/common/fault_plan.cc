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

}  // namespace

void FaultPlan::reset() {
  std::lock_guard<std::mutex> guard(plan_mutex);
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
  Entry &e = entries()[function];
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
