#include "registry_change.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cert_enable_host.h"
#include "cert_enable_observer.h"
#include "cert_util.h"
#include "cert_util_error.h"
#include "keyfile_codec.h"
#include "open_registry.h"
#include "recovery.h"
#include "registry_trust.h"
#include "rozeduzari.h"

namespace certsvc {
namespace {

using cert_msg_wire::RegistryChange;

const char *action_name(RegistryChange::Action action) {
  switch (action) {
    case RegistryChange::Action::kCreate:
      return "create";
    case RegistryChange::Action::kSetLists:
      return "set";
    case RegistryChange::Action::kRemove:
      return "remove";
    case RegistryChange::Action::kDelete:
      return "delete";
  }
  return "change";
}

// One enable or disable that the library makes for a commit, in its order.
struct Call {
  bool enable;
  std::string id;
};

// The change being made: its outcome, its record, and its plan once
// journaled.
struct Change {
  const Peer &peer;
  const HandlerPolicy &policy;
  const TransactionConfig *config;
  Outcome *outcome;
  RegistryChangeRecord *record;
  std::vector<Call> calls;  // what the library will call, in its order
  JournalPlan plan;
  bool planned = false;  // plan holds the change (journaled, when there is a journal)
  bool journaled = false;

  void point(const char *name) const {
    if (config != nullptr && config->checkpoint) config->checkpoint(name);
  }
};

// Every enable and disable that the library makes meanwhile, as ops of the
// outcome, their strings kept in the change record; once the change is
// planned, each call is asked before it is made and refused (rule 1: it
// changes nothing) unless it is the plan's next one, and the points of a
// request's life are passed ("first-op", "middle", "last-op").
class OpsSeen {
 public:
  explicit OpsSeen(Change *change) : change_(change) {
    cert_enable_guard_calls(&OpsSeen::on_ask, this);
    cert_enable_observe(&OpsSeen::on_call, this);
  }
  ~OpsSeen() {
    cert_enable_observe(nullptr, nullptr);
    cert_enable_guard_calls(nullptr, nullptr);
  }
  OpsSeen(const OpsSeen &) = delete;
  OpsSeen &operator=(const OpsSeen &) = delete;
  // An op that the plan did not hold was asked for and refused.
  bool unplanned() const { return unplanned_; }

 private:
  static int on_ask(int enable, const char *id, const char *path, void *data) {
    auto *self = static_cast<OpsSeen *>(data);
    const Change &change = *self->change_;
    const size_t n = self->planned_calls_;
    // Before the plan is journaled no entry may change at all.
    if (change.planned && n < change.calls.size() && change.calls[n].enable == (enable != 0) &&
        change.calls[n].id == id && change.plan.sets[0] == path) {
      ++self->planned_calls_;
      self->asked_ = true;
      return 0;
    }
    self->unplanned_ = true;
    return 1;
  }

  static void on_call(int enable, const char *id, const char *path, int result, void *data) {
    auto *self = static_cast<OpsSeen *>(data);
    Change &change = *self->change_;
    Outcome &outcome = *change.outcome;
    OpResult &op = outcome.ops.emplace_back();
    op.index = static_cast<uint32_t>(outcome.ops.size() - 1);
    op.enable = enable != 0;
    op.id = change.record->strings.emplace_back(id);
    op.path = change.record->strings.emplace_back(path);
    op.failed = result != 0;
    op.changed = result == 0;
    if (!self->asked_) return;
    self->asked_ = false;
    const size_t n = self->planned_calls_;
    if (n == 1) change.point("first-op");
    if (n == (change.calls.size() + 1) / 2) change.point("middle");
    if (n == change.calls.size()) change.point("last-op");
  }

  Change *change_;
  size_t planned_calls_ = 0;  // the plan's calls made so far
  bool asked_ = false;        // the call being made is the plan's
  bool unplanned_ = false;
};

std::string library_error(const char *fallback) {
  const char *message = cert_util_error_msg();
  return message != nullptr && *message != '\0' ? message : fallback;
}

// Whether the peer may change set: its record and its directory are the
// peer's (or the peer may change every set). Refuses in *outcome if not.
bool owned_by_peer(const CertSet *set, const Peer &peer, const HandlerPolicy &policy,
                   Outcome *outcome) {
  if (privileged(peer.uid, policy)) return true;
  outcome->refusal = Refusal::kNotPermitted;
  outcome->path = set->path != nullptr ? set->path : "";
  if (set->uid != static_cast<int>(peer.uid)) {
    outcome->detail = -1;
    return false;
  }
  uid_t owner = 0;
  if (set->path == nullptr || cert_enable_dir_owner(set->path, &owner) != 0) {
    outcome->detail = -2;
    return false;
  }
  if (owner != peer.uid) {
    outcome->detail = static_cast<int64_t>(owner);
    return false;
  }
  outcome->refusal = Refusal::kNone;
  return true;
}

void fail(Outcome *outcome, RegistryChangeRecord *record, Refusal refusal, std::string why) {
  outcome->refusal = refusal;
  record->failure = std::move(why);
}

void fail(Change *change, std::string why) {
  fail(change->outcome, change->record, Refusal::kChangeFailed, std::move(why));
}

// The calls of cert_set_write(old_set, new_set) in server mode, in its
// order: for each kind, every id of the old list that the new one lacks is
// disabled, then every id of the new list that the old one lacks is
// enabled (repeats called again, as the library does).
std::vector<Call> calls_of_write(const CertSet *old_set, const CertSet *new_set) {
  std::vector<Call> calls;
  auto missing = [&calls](char **from, char **to, bool enable) {
    if (from == nullptr) return;
    for (char **id = from; *id != nullptr; ++id)
      if (!cert_set_find_string_in_arr(to, *id)) calls.push_back({enable, *id});
  };
  if (old_set != nullptr) {
    missing(old_set->cert, new_set ? new_set->cert : nullptr, false);
    missing(old_set->ca, new_set ? new_set->ca : nullptr, false);
    missing(old_set->trusted, new_set ? new_set->trusted : nullptr, false);
  }
  if (new_set != nullptr) {
    missing(new_set->cert, old_set ? old_set->cert : nullptr, true);
    missing(new_set->ca, old_set ? old_set->ca : nullptr, true);
    missing(new_set->trusted, old_set ? old_set->trusted : nullptr, true);
  }
  return calls;
}

// The regular entries of a set directory about to be deleted, as ids: the
// delete takes away everything in it, so the plan must hold all of it. false
// (with why) for anything that enabling does not make, which a rollback
// could not give back.
bool entries_to_delete(int dir, std::vector<std::string> *ids, std::string *why) {
  const int copy = dup(dir);
  DIR *stream = copy >= 0 ? fdopendir(copy) : nullptr;
  if (stream == nullptr) {
    if (copy >= 0) close(copy);
    *why = std::string("the set directory cannot be read: ") + g_strerror(errno);
    return false;
  }
  bool ok = true;
  while (const dirent *found = readdir(stream)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    char *id = keyfile_decode(name.c_str());
    char *again = id != nullptr ? keyfile_encode(id) : nullptr;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        again == nullptr || name != again) {
      *why = "the set directory holds '" + name +
             "', which is not an entry that enabling makes: the delete would take it away for "
             "good";
      ok = false;
    } else {
      ids->emplace_back(id);
    }
    g_free(again);
    g_free(id);
    if (!ok) break;
  }
  closedir(stream);
  return ok;
}

// Rule 1 for a registry change: every entry that the library will change
// (the calls, or for a delete everything in the set directory), with its
// prior state, the set's record before and after, and the directory's
// presence, synced in the journal before the library changes anything.
// false: refused in the outcome, nothing changed.
bool journal_change(Change *change, const std::string &path, const SetRecord &before,
                    const CertSet *after_set, bool deleting) {
  JournalPlan &plan = change->plan;
  plan.uid = change->peer.uid;
  plan.pid = change->peer.pid;
  plan.sets = {path};
  RegistryPlan &registry = plan.registry.emplace();
  registry.name = change->record->name;
  registry.before = before;
  registry.after = set_record_of(after_set);
  const int dir = cert_enable_open_set_dir(path.c_str());
  registry.dir_prior = dir >= 0;
  registry.dir_after = !deleting;
  // A create's directory is made by the library as it registers the set,
  // before the plan: its rollback takes it away again once it is empty.
  if (!before.present) registry.dir_prior = false;
  std::vector<std::string> deleted;
  std::string why;
  if (deleting && dir >= 0 && !entries_to_delete(dir, &deleted, &why)) {
    close(dir);
    fail(change, why);
    return false;
  }
  // Each entry once, with the state its last call leaves.
  std::map<std::string, bool> after;
  for (const std::string &id : deleted) after[id] = false;
  for (const Call &call : change->calls) after[call.id] = call.enable;
  if (deleting)
    for (auto &entry : after) entry.second = false;
  for (const auto &[id, state] : after) {
    const int prior = dir >= 0 ? cert_enable_state_at(dir, id.c_str()) : 0;
    if (prior < 0) {
      if (dir >= 0) close(dir);
      fail(change, "the entry of '" + id + "' in " + path +
                       " is not one that enabling makes: the change would not be taken back");
      return false;
    }
    if ((prior == 1) != state) plan.entries.push_back({0, prior == 1, state, id});
  }
  if (dir >= 0) close(dir);
  plan.op_count = static_cast<uint32_t>(change->calls.size());
  change->planned = true;
  Journal *journal = change->config != nullptr ? change->config->journal : nullptr;
  if (journal == nullptr) return true;
  PlanBody body(plan.uid, plan.pid, plan.op_count);
  body.sets({path});
  body.begin_entries(static_cast<uint32_t>(plan.entries.size()));
  for (const JournalPlan::Entry &entry : plan.entries)
    body.entry(0, entry.prior, entry.after, entry.id);
  body.registry(registry);
  plan.txn = journal->next_txn();
  if (!journal->write_plan(plan.txn, body.bytes(), &why, true)) {
    change->planned = false;
    change->outcome->refusal = Refusal::kNotJournaled;
    change->outcome->note = why;
    return false;
  }
  change->journaled = true;
  change->outcome->txn = plan.txn;
  change->point("journal-synced");
  return true;
}

void create(const RegistryChange &request, Change *change) {
  Outcome *outcome = change->outcome;
  RegistryChangeRecord *record = change->record;
  if (cert_set_lookup(request.name.c_str()) != nullptr)
    return fail(outcome, record, Refusal::kChangeConflict, "the name is taken");
  CertSet *set = cert_set_init_set(request.name.c_str(), request.function.c_str(),
                                   request.actor.c_str(), request.service.c_str());
  if (set == nullptr)
    return fail(outcome, record,
                cert_util_error_code() == 14 ? Refusal::kChangeConflict : Refusal::kChangeFailed,
                library_error("the set was not made"));
  record->path = set->path;
  // The library logs, and goes on, when the service directory on the way
  // is another owner's: such a set is never saved.
  if (!owned_by_peer(set, change->peer, change->policy, outcome)) return;
  change->calls = calls_of_write(nullptr, set);
  if (!journal_change(change, set->path, SetRecord(), set, false)) return;
  int updated = 0;
  if (cert_set_write(nullptr, set, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the new set was not committed"));
  change->point("saved");
}

// The set that request names, when the peer may change it; nullptr, with
// the refusal in the change's outcome, when not.
CertSet *owned_set(const RegistryChange &request, Change *change) {
  CertSet *set = cert_set_lookup(request.name.c_str());
  if (set == nullptr) {
    fail(change->outcome, change->record, Refusal::kChangeConflict, "no set has the name");
    return nullptr;
  }
  change->record->path = set->path;
  return owned_by_peer(set, change->peer, change->policy, change->outcome) ? set : nullptr;
}

void set_lists(const RegistryChange &request, Change *change) {
  Outcome *outcome = change->outcome;
  RegistryChangeRecord *record = change->record;
  CertSet *set = owned_set(request, change);
  if (set == nullptr) return;
  std::unique_ptr<CertSet, void (*)(CertSet *)> before(cert_set_copy_set(set),
                                                       cert_set_destroy_set);
  int (*const insert[3])(CertSet *, char **) = {cert_set_insert_cert, cert_set_insert_ca,
                                                cert_set_insert_trusted};
  for (size_t kind = 0; kind < 3; ++kind) {
    const RegistryChange::List &list = request.lists[kind];
    if (list.change == RegistryChange::ListChange::kKeep) continue;
    std::vector<char *> ids;
    for (const std::string &id : list.ids) ids.push_back(const_cast<char *>(id.c_str()));
    ids.push_back(nullptr);
    const bool replace = list.change == RegistryChange::ListChange::kReplace;
    if (insert[kind](set, replace ? ids.data() : nullptr) != 0)
      return fail(outcome, record, Refusal::kChangeFailed, "an id is not known for its kind");
  }
  change->calls = calls_of_write(before.get(), set);
  if (!journal_change(change, set->path, set_record_of(before.get()), set, false)) return;
  int updated = 0;
  if (cert_set_write(before.get(), set, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the change was not committed"));
  change->point("saved");
}

void remove_or_delete(const RegistryChange &request, Change *change) {
  Outcome *outcome = change->outcome;
  RegistryChangeRecord *record = change->record;
  CertSet *set = owned_set(request, change);
  if (set == nullptr) return;
  const bool deleting = request.action == RegistryChange::Action::kDelete;
  // A delete disables every id of its lists (its directory is gone by
  // then); a removal changes no entry.
  if (deleting) change->calls = calls_of_write(set, nullptr);
  if (!journal_change(change, set->path, set_record_of(set), nullptr, deleting)) return;
  if (deleting) {
    if (cert_set_exit_flexible_set(&set) != 0)
      fail(outcome, record, Refusal::kChangeFailed, library_error("the set was not deleted"));
    change->point("saved");
    return;
  }
  std::unique_ptr<CertSet, void (*)(CertSet *)> removed(cert_set_remove_set(request.name.c_str()),
                                                        cert_set_destroy_set);
  int updated = 0;
  if (!removed || cert_set_write(nullptr, nullptr, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the set file was not saved"));
  change->point("saved");
}

// A journaled change, made: the set file tells whether it was saved (a
// delete's save failure is only reported by the library, and a failed
// commit may have saved nothing after its enables). Saved: the entries are
// synced and it stands; not saved: its entries are taken back, so that a
// change that failed leaves nothing of itself.
void settle(Change *change) {
  Outcome &outcome = *change->outcome;
  RegistrySettlement settlement;
  std::string error;
  if (!settle_registry_plan(change->plan, &settlement, &error)) {
    // The plan stays in the journal for the next start.
    fprintf(stderr,
            "certsvc: uid %u pid %d: the registry change of '%s' cannot be settled (%s); "
            "the journal keeps it for the next start\n",
            static_cast<unsigned>(change->peer.uid), static_cast<int>(change->peer.pid),
            change->record->name.c_str(), error.c_str());
    if (outcome.refusal == Refusal::kNone) fail(change, "it was not settled: " + error);
    return;
  }
  change->record->plan_to_end = true;
  switch (settlement.judged) {
    case RegistrySettlement::Judged::kSaved:
      if (change->plan.registry->dir_after) cert_enable_sync_dir(change->plan.sets[0].c_str());
      if (outcome.refusal != Refusal::kNone) {
        // Saved after all: it stands, and says so.
        outcome.refusal = Refusal::kNone;
        change->record->failure.clear();
      }
      break;
    case RegistrySettlement::Judged::kNotSaved:
      for (OpResult &op : outcome.ops) op.undone = op.changed;
      if (outcome.refusal == Refusal::kNone) fail(change, "the set file was not saved");
      break;
    case RegistrySettlement::Judged::kNeither:
      outcome.note = "another commit changed the set before this change was settled";
      break;
  }
}

}  // namespace

Outcome handle_registry_change(const Peer &peer, std::string_view payload,
                               const HandlerPolicy &policy, const TransactionConfig *config) {
  Outcome outcome;
  outcome.peer = peer;
  RegistryChange request;
  uint64_t deadline = 0;
  if (!cert_msg_wire::parse_change(payload, &request, &deadline)) {
    outcome.refusal = Refusal::kMalformed;
    return outcome;
  }
  auto record = std::make_shared<RegistryChangeRecord>();
  record->action = action_name(request.action);
  record->name = request.name;
  outcome.change = record;
  outcome.deadline_us = deadline;
  const uint64_t now = policy.now_us();
  if (now >= deadline) {
    outcome.refusal = Refusal::kTimeUp;
    outcome.detail = static_cast<int64_t>((now - deadline) / 1000);
    return outcome;
  }
  // The service trusts no set file or properties file that a set owner
  // could have written.
  const std::string foreign = registry_trust::foreign_file_refusal();
  if (!foreign.empty()) {
    fail(&outcome, record.get(), Refusal::kChangeFailed, foreign);
    return outcome;
  }
  Change change{peer, policy, config, &outcome, record.get(), {}, {}, false, false};
  {
    OpenRegistry registry(peer.uid);
    if (!registry.open()) {
      fail(&outcome, record.get(), Refusal::kChangeFailed,
           "the registry did not open: " + library_error("its lock was not taken"));
      return outcome;
    }
    OpsSeen seen(&change);
    switch (request.action) {
      case RegistryChange::Action::kCreate:
        create(request, &change);
        break;
      case RegistryChange::Action::kSetLists:
        set_lists(request, &change);
        break;
      case RegistryChange::Action::kRemove:
      case RegistryChange::Action::kDelete:
        remove_or_delete(request, &change);
        break;
    }
    if (seen.unplanned()) {
      outcome.note = "an op that its plan did not hold was refused";
      fprintf(stderr,
              "certsvc: uid %u pid %d: the registry change of '%s' asked for an op that its "
              "plan did not hold; it was refused\n",
              static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid), request.name.c_str());
    }
  }
  if (change.planned) settle(&change);
  outcome.op_count = static_cast<uint32_t>(outcome.ops.size());
  outcome.verdict = outcome.refusal == Refusal::kNone ? Verdict::kApplied : Verdict::kRefused;
  return outcome;
}

}  // namespace certsvc
