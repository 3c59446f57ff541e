#include "recovery.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "audit_files.h"
#include "audit_line.h"
#include "cert_enable_host.h"

namespace certsvc {

namespace {

// How long recovery waits for a set directory that another process holds
// locked (a server-mode commit's single change takes far less).
constexpr int kLockWaitMs = 10000;

enum class Found { kNothing, kApplied, kEnded };

// Rule 3: what the audit log says of each transaction: applied (its
// record, the commit point, is there), ended (only records of its undo), or
// nothing. Only lines that name a transaction are parsed.
std::map<uint64_t, Found> find_records(const std::string &audit_path,
                                       const std::set<uint64_t> &wanted) {
  std::map<uint64_t, Found> found;
  std::string error;
  audit::read_log(
      audit_path, [&] { found.clear(); }, [](const audit::LogFile &) {},
      [&](std::string_view line, bool terminated) {
        // A line cut by a crash is no record.
        if (!terminated || line.find("\"txn\":") == std::string_view::npos) return;
        const auto record = audit::Record::parse(line);
        if (!record) return;
        const auto txn = record->number("txn");
        if (!txn || wanted.count(static_cast<uint64_t>(*txn)) == 0) return;
        const std::string *verdict = record->text("verdict");
        Found &state = found[static_cast<uint64_t>(*txn)];
        if (verdict != nullptr && *verdict == "applied")
          state = Found::kApplied;
        else if (state != Found::kApplied)
          state = Found::kEnded;
      },
      &error);
  return found;
}

audit::Entry recovery_entry(const JournalPlan &plan) {
  audit::Entry entry;
  entry.text("source", "certsvc")
      .number("uid", static_cast<long long>(plan.uid))
      .number("pid", static_cast<long long>(plan.pid))
      .text("event", "recovery")
      .number("txn", static_cast<long long>(plan.txn));
  return entry;
}

struct Restored {
  const JournalPlan::Entry *entry;
  bool left_alone;  // not an entry that enabling makes: not touched
};

// Rule 4: every entry of plan that is not in its prior state gets it back
// (the entries are 0 or 1: one that differs is as the request left it, or
// as one of its ops on the way); forward, past the commit point, every
// entry that is not in the state the request leaves gets that one (the
// directories of an applied request are synced after its answer, so a
// power cut may have lost some of its changes). Idempotent: an entry in
// the state sought is left alone.
bool restore(const JournalPlan &plan, bool forward, std::vector<Restored> *restored,
             std::string *error) {
  std::string id;
  for (uint32_t set = 0; set < plan.sets.size(); ++set) {
    const std::string &path = plan.sets[set];
    const int fd = cert_enable_open_set_dir(path.c_str());
    if (fd < 0 && errno != ENOENT) {
      *error = "cannot open the set directory " + path + ": " + g_strerror(errno);
      return false;
    }
    bool changed = false;
    bool ok = true;
    if (fd >= 0 && cert_enable_lock_set_dir(fd, kLockWaitMs) != 0) {
      *error = "cannot lock the set directory " + path;
      ok = false;
    }
    for (const JournalPlan::Entry &entry : plan.entries) {
      if (!ok) break;
      if (entry.set != set) continue;
      const bool sought = forward ? entry.after : entry.prior;
      if (fd < 0) {
        // The directory went with its entries: an entry that was there
        // before cannot be given back.
        if (sought) {
          *error = "the set directory " + path + " is gone, and with it the entry of " + entry.id;
          ok = false;
        }
        continue;
      }
      id = entry.id;
      const int state = cert_enable_state_at(fd, id.c_str());
      if (state == (sought ? 1 : 0)) continue;
      if (state < 0) {
        restored->push_back({&entry, true});
        continue;
      }
      const int result = sought ? cert_enable_at(fd, id.c_str()) : cert_disable_at(fd, id.c_str());
      if (result != 0) {
        *error = "cannot give " + entry.id + " in " + path + " its state back";
        ok = false;
        break;
      }
      changed = true;
      restored->push_back({&entry, false});
    }
    if (ok && changed && cert_enable_sync_set_dir(fd) != 0) {
      *error = "cannot sync the set directory " + path;
      ok = false;
    }
    if (fd >= 0) close(fd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool recover(Journal &journal, const std::string &bytes, const std::string &audit_path,
             audit::Log *log, RecoveryReport *report, std::string *error) {
  const JournalContents contents = read_journal(bytes);
  if (contents.damaged) {
    *error = "it cannot be read back: " + contents.why;
    return false;
  }
  std::set<uint64_t> wanted;
  for (const JournalPlan &plan : contents.plans)
    if (!plan.ended && !plan.committed && !plan.aborted) wanted.insert(plan.txn);
  const std::map<uint64_t, Found> found =
      wanted.empty() ? std::map<uint64_t, Found>() : find_records(audit_path, wanted);
  for (const JournalPlan &plan : contents.plans) {
    if (plan.ended) continue;
    auto it = found.find(plan.txn);
    const Found in_log = it == found.end() ? Found::kNothing : it->second;
    if (in_log == Found::kEnded) continue;
    const std::string who = "the request " + std::to_string(plan.txn) + " of uid " +
                            std::to_string(plan.uid) + " pid " + std::to_string(plan.pid) + " (" +
                            std::to_string(plan.op_count) + " ops)";
    std::vector<audit::Entry> entries;
    const bool forward = !plan.aborted && (plan.committed || in_log == Found::kApplied);
    std::vector<Restored> restored;
    if (!restore(plan, forward, &restored, error)) {
      *error =
          std::string(forward ? "cannot complete " : "cannot roll back ") + who + ": " + *error;
      return false;
    }
    size_t left = 0;
    for (const Restored &one : restored) {
      left += one.left_alone ? 1 : 0;
      const bool enabled = forward ? one.entry->after : one.entry->prior;
      audit::Entry entry = recovery_entry(plan);
      entry
          .text("op", forward ? (enabled ? "enable" : "disable")
                              : (enabled ? "undo-disable" : "undo-enable"))
          .bytes("id", one.entry->id)
          .bytes("path", plan.sets[one.entry->set])
          .text("result", one.left_alone ? "not-an-entry" : "applied");
      entries.push_back(std::move(entry));
    }
    const size_t count = restored.size() - left;
    const std::string made = std::to_string(count) + (count == 1 ? " entry" : " entries");
    std::string line = forward ? "kept " + who + ": it was applied before the service stopped; " +
                                     made + " made as it left them again"
                               : "rolled back " + who + " that the service stopped in: " + made +
                                     " given their prior state back";
    if (left > 0)
      line += "; " + std::to_string(left) + " not an entry that enabling makes, left alone";
    report->lines.push_back(line);
    audit::Entry entry = recovery_entry(plan);
    entry.number("ops", plan.op_count)
        .number("restored", static_cast<long long>(count))
        .text("result", forward ? "kept" : "rolled-back");
    entries.push_back(std::move(entry));
    // The directories are right whether or not the record is taken: a
    // failure is said (by the log's own warning) and recovery goes on.
    if (log != nullptr) log->append(entries);
  }
  if (bytes.empty()) return true;
  return journal.clear(!contents.plans.empty(), error);
}

std::string unrecoverable_line(const std::string &journal_path, const std::string &error) {
  return "certsvc: the journal " + journal_path + " holds a request that cannot be recovered (" +
         error +
         "); run 'certset --server 0 repair' as root (the registry's owner: its uid) to bring "
         "the set directories to the set file, which also empties the journal, then start "
         "certsvc again";
}

}  // namespace certsvc
