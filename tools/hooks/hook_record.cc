/*
 * Words an Ending as a log line and as an audit entry, both through status_of, so that the two
 * give a failure the same reason.
 */
#include "hook_record.h"

#include <unistd.h>

namespace hooks {

namespace {

// The order matters: a timed-out hook was started too and is not ok(), so a later test would call
// it failed.
const char *result_of(const Ending &ending) {
  if (!ending.started) return "not-started";
  if (ending.timed_out) return "timed-out";
  return ending.ok() ? "ok" : "failed";
}

// Ending does not know the limit, so it is added here: "killed after the time limit of 30000 ms".
std::string status_of(const Ending &ending, int timeout_ms) {
  std::string status = ending.status_text();
  if (ending.timed_out) status += " of " + std::to_string(timeout_ms) + " ms";
  return status;
}

}  // namespace

std::string ending_line(const Ending &ending, long long change_seq, int timeout_ms) {
  return ending.name + " (change up to seq " + std::to_string(change_seq) +
         "): " + status_of(ending, timeout_ms) + ", after " + std::to_string(ending.run_us / 1000) +
         " ms";
}

audit::Entry ending_entry(const char *source, const Ending &ending, long long change_seq,
                          int timeout_ms) {
  // Status is 137 (128 + 9) after SIGKILL; run_ms is rounded down, 12900 us giving 12.
  audit::Entry entry;
  entry.text("source", source)
      .number("uid", static_cast<long long>(getuid()))
      .number("pid", static_cast<long long>(getpid()))
      .text("event", "hook")
      .bytes("hook", ending.name)
      .text("result", result_of(ending))
      .number("status", ending.status())
      .number("run_ms", ending.run_us / 1000)
      .number("change_seq", change_seq);
  if (!ending.ok()) entry.text("reason", status_of(ending, timeout_ms));
  return entry;
}

}  // namespace hooks
