#include "recovery.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "audit_files.h"
#include "audit_line.h"
#include "cert_enable_host.h"
#include "open_registry.h"
#include "rozeduzari.h"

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

using Restored = RestoredEntry;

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

SetRecord set_record_of(const CertSet *set) {
  SetRecord record;
  if (set == nullptr) return record;
  record.present = true;
  record.path = set->path != nullptr ? set->path : "";
  record.uid = static_cast<uint32_t>(set->uid);
  char **const lists[3] = {set->cert, set->ca, set->trusted};
  for (size_t kind = 0; kind < 3; ++kind) {
    if (lists[kind] == nullptr) continue;
    auto &ids = record.lists[kind].emplace();
    for (char **id = lists[kind]; *id != nullptr; ++id) ids.emplace_back(*id);
  }
  return record;
}

namespace {

bool path_of_a_set(const std::string &path) {
  char **names = cert_set_names();
  bool found = false;
  for (char **name = names; *name != nullptr && !found; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    found = set != nullptr && set->path != nullptr && path == set->path;
  }
  g_strfreev(names);
  return found;
}

// The parent of a set path (function/actor/service), open, and the last
// component in *last; -1 when it cannot be opened.
int open_parent(const std::string &path, std::string *last) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    errno = EINVAL;
    return -1;
  }
  *last = path.substr(slash + 1);
  return cert_enable_open_set_dir(path.substr(0, slash).c_str());
}

// The set's directory as the library's create makes it: mode 0750, the
// parent's owner and group.
bool make_set_dir(const std::string &path, std::string *error) {
  std::string last;
  const int parent = open_parent(path, &last);
  struct stat st;
  if (parent < 0 || fstat(parent, &st) != 0 || mkdirat(parent, last.c_str(), 0750) != 0) {
    *error = "cannot make the set directory " + path + " again: " + g_strerror(errno);
    if (parent >= 0) close(parent);
    return false;
  }
  const int dir = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool owned = dir >= 0 && fchown(dir, st.st_uid, st.st_gid) == 0;
  const int why = errno;
  if (dir >= 0) close(dir);
  // One that cannot be given its owner is not left as the service's own.
  if (!owned) unlinkat(parent, last.c_str(), AT_REMOVEDIR);
  const bool ok = owned && fsync(parent) == 0;
  if (!ok)
    *error = "cannot make the set directory " + path + " again: " + g_strerror(owned ? errno : why);
  close(parent);
  return ok;
}

// Takes away a set directory that no set has, once it is empty (one with
// anything in it, another's entry for one, stays).
void remove_set_dir(const std::string &path) {
  if (path_of_a_set(path)) return;
  std::string last;
  const int parent = open_parent(path, &last);
  if (parent < 0) return;
  if (unlinkat(parent, last.c_str(), AT_REMOVEDIR) == 0) fsync(parent);
  close(parent);
}

}  // namespace

bool settle_registry_plan(const JournalPlan &plan, RegistrySettlement *settlement,
                          std::string *error) {
  const RegistryPlan &change = *plan.registry;
  // Held to the end, so that no commit comes between the look at the set
  // file and the entries' states.
  OpenRegistry registry(plan.uid);
  if (!registry.open()) {
    const char *why = cert_util_error_msg();
    *error = std::string("the set file cannot be read to tell whether the change was saved: ") +
             (why != nullptr && *why != '\0' ? why : "the registry did not open");
    return false;
  }
  const SetRecord now = set_record_of(cert_set_lookup(change.name.c_str()));
  using Judged = RegistrySettlement::Judged;
  settlement->judged = now == change.after    ? Judged::kSaved
                       : now == change.before ? Judged::kNotSaved
                                              : Judged::kNeither;
  if (settlement->judged == Judged::kNeither) return true;
  const bool forward = settlement->judged == Judged::kSaved;
  const bool dir_sought = forward ? change.dir_after : change.dir_prior;
  const std::string &path = plan.sets[0];
  if (dir_sought) {
    const int fd = cert_enable_open_set_dir(path.c_str());
    const int why = errno;
    if (fd >= 0) {
      close(fd);
    } else if (why != ENOENT) {
      *error = "cannot open the set directory " + path + ": " + g_strerror(why);
      return false;
    } else if (!make_set_dir(path, error)) {
      return false;
    }
  }
  if (!restore(plan, forward, &settlement->restored, error)) return false;
  if (!dir_sought) remove_set_dir(path);
  return true;
}

bool recover(Journal &journal, const std::string &bytes, const std::string &audit_path,
             audit::Log *log, RecoveryReport *report, std::string *error) {
  const JournalContents contents = read_journal(bytes);
  if (contents.damaged) {
    *error = "it cannot be read back: " + contents.why;
    return false;
  }
  std::set<uint64_t> wanted;
  for (const JournalPlan &plan : contents.plans)
    if (!plan.ended && !plan.committed && !plan.aborted && !plan.registry) wanted.insert(plan.txn);
  const std::map<uint64_t, Found> found =
      wanted.empty() ? std::map<uint64_t, Found>() : find_records(audit_path, wanted);
  for (const JournalPlan &plan : contents.plans) {
    if (plan.ended) continue;
    auto it = found.find(plan.txn);
    const Found in_log = it == found.end() ? Found::kNothing : it->second;
    if (in_log == Found::kEnded) continue;
    const std::string who =
        (plan.registry ? "the registry change " : "the request ") + std::to_string(plan.txn) +
        (plan.registry ? " of the set '" + plan.registry->name + "'" : "") + " of uid " +
        std::to_string(plan.uid) + " pid " + std::to_string(plan.pid) + " (" +
        std::to_string(plan.op_count) + " ops)";
    std::vector<audit::Entry> entries;
    bool forward = !plan.aborted && (plan.committed || in_log == Found::kApplied);
    std::vector<Restored> restored;
    if (plan.registry) {
      // Its commit point is the set file's save: the set file tells.
      RegistrySettlement settlement;
      if (!settle_registry_plan(plan, &settlement, error)) {
        *error = "cannot settle " + who + ": " + *error;
        return false;
      }
      if (settlement.judged == RegistrySettlement::Judged::kNeither) {
        report->lines.push_back("left " + who +
                                " as it is: the set file's record of the set is neither as "
                                "before nor as after the change, another commit came between");
        audit::Entry entry = recovery_entry(plan);
        entry.bytes("set", plan.registry->name)
            .number("ops", plan.op_count)
            .number("restored", 0)
            .text("result", "left-alone");
        if (log != nullptr) log->append({entry});
        continue;
      }
      forward = settlement.judged == RegistrySettlement::Judged::kSaved;
      restored = std::move(settlement.restored);
    } else if (!restore(plan, forward, &restored, error)) {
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
    const char *reached = plan.registry ? ": the set file was saved before the service stopped; "
                                        : ": it was applied before the service stopped; ";
    std::string line = forward ? "kept " + who + reached + made + " made as it left them again"
                               : "rolled back " + who + " that the service stopped in: " + made +
                                     " given their prior state back";
    if (left > 0)
      line += "; " + std::to_string(left) + " not an entry that enabling makes, left alone";
    report->lines.push_back(line);
    audit::Entry entry = recovery_entry(plan);
    if (plan.registry) entry.bytes("set", plan.registry->name);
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
