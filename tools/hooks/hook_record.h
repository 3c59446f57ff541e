// How a hook's end is told: its line for the program's log and its record
// in the audit log, the same for certsvc and certset.
#ifndef HOOKS_HOOK_RECORD_H
#define HOOKS_HOOK_RECORD_H

#include <string>

#include "audit_entry.h"
#include "hook_runner.h"

namespace hooks {

// "NAME (change up to seq N): exit 3, after 12 ms"
std::string ending_line(const Ending &ending, long long change_seq, int timeout_ms);

// {source, uid, pid, event "hook", hook, result (ok, failed, timed-out or
// not-started), status, run_ms, change_seq, and for a failure its reason}.
audit::Entry ending_entry(const char *source, const Ending &ending, long long change_seq,
                          int timeout_ms);

}  // namespace hooks

#endif
