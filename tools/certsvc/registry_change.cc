#include "registry_change.h"

#include <glib.h>

#include <memory>
#include <string>

#include "cert_enable_host.h"
#include "cert_enable_observer.h"
#include "cert_util.h"
#include "cert_util_error.h"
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

// The registry, open in server mode for one change: closed (and its lock
// released) on every path, and the process's error record cleared before,
// so that a failure names this change's cause.
class OpenRegistry {
 public:
  explicit OpenRegistry(uid_t uid) {
    cert_util_error_code_msg(0, "");
    open_ = cert_set_init_server(static_cast<int>(uid)) == 0;
  }
  ~OpenRegistry() { cert_set_destroy(); }
  OpenRegistry(const OpenRegistry &) = delete;
  OpenRegistry &operator=(const OpenRegistry &) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

// Every enable and disable that the library makes meanwhile, as ops of the
// outcome, their strings kept in the change record.
class OpsSeen {
 public:
  OpsSeen(Outcome *outcome, RegistryChangeRecord *record) : outcome_(outcome), record_(record) {
    cert_enable_observe(&OpsSeen::on_call, this);
  }
  ~OpsSeen() { cert_enable_observe(nullptr, nullptr); }
  OpsSeen(const OpsSeen &) = delete;
  OpsSeen &operator=(const OpsSeen &) = delete;

 private:
  static void on_call(int enable, const char *id, const char *path, int result, void *data) {
    auto *self = static_cast<OpsSeen *>(data);
    OpResult &op = self->outcome_->ops.emplace_back();
    op.index = static_cast<uint32_t>(self->outcome_->ops.size() - 1);
    op.enable = enable != 0;
    op.id = self->record_->strings.emplace_back(id);
    op.path = self->record_->strings.emplace_back(path);
    op.failed = result != 0;
    op.changed = result == 0;
  }

  Outcome *outcome_;
  RegistryChangeRecord *record_;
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

void create(const RegistryChange &change, const Peer &peer, const HandlerPolicy &policy,
            Outcome *outcome, RegistryChangeRecord *record) {
  if (cert_set_lookup(change.name.c_str()) != nullptr)
    return fail(outcome, record, Refusal::kChangeConflict, "the name is taken");
  CertSet *set = cert_set_init_set(change.name.c_str(), change.function.c_str(),
                                   change.actor.c_str(), change.service.c_str());
  if (set == nullptr)
    return fail(outcome, record,
                cert_util_error_code() == 14 ? Refusal::kChangeConflict : Refusal::kChangeFailed,
                library_error("the set was not made"));
  record->path = set->path;
  // The library logs, and goes on, when the service directory on the way
  // is another owner's: such a set is never saved.
  if (!owned_by_peer(set, peer, policy, outcome)) return;
  int updated = 0;
  if (cert_set_write(nullptr, set, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the new set was not committed"));
}

void set_lists(const RegistryChange &change, const Peer &peer, const HandlerPolicy &policy,
               Outcome *outcome, RegistryChangeRecord *record) {
  CertSet *set = cert_set_lookup(change.name.c_str());
  if (set == nullptr) return fail(outcome, record, Refusal::kChangeConflict, "no set has the name");
  record->path = set->path;
  if (!owned_by_peer(set, peer, policy, outcome)) return;
  std::unique_ptr<CertSet, void (*)(CertSet *)> before(cert_set_copy_set(set),
                                                       cert_set_destroy_set);
  int (*const insert[3])(CertSet *, char **) = {cert_set_insert_cert, cert_set_insert_ca,
                                                cert_set_insert_trusted};
  for (size_t kind = 0; kind < 3; ++kind) {
    const RegistryChange::List &list = change.lists[kind];
    if (list.change == RegistryChange::ListChange::kKeep) continue;
    std::vector<char *> ids;
    for (const std::string &id : list.ids) ids.push_back(const_cast<char *>(id.c_str()));
    ids.push_back(nullptr);
    const bool replace = list.change == RegistryChange::ListChange::kReplace;
    if (insert[kind](set, replace ? ids.data() : nullptr) != 0)
      return fail(outcome, record, Refusal::kChangeFailed, "an id is not known for its kind");
  }
  int updated = 0;
  if (cert_set_write(before.get(), set, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the change was not committed"));
}

void remove_or_delete(const RegistryChange &change, const Peer &peer, const HandlerPolicy &policy,
                      Outcome *outcome, RegistryChangeRecord *record) {
  CertSet *set = cert_set_lookup(change.name.c_str());
  if (set == nullptr) return fail(outcome, record, Refusal::kChangeConflict, "no set has the name");
  record->path = set->path;
  if (!owned_by_peer(set, peer, policy, outcome)) return;
  if (change.action == RegistryChange::Action::kDelete) {
    if (cert_set_exit_flexible_set(&set) != 0)
      fail(outcome, record, Refusal::kChangeFailed, library_error("the set was not deleted"));
    return;
  }
  std::unique_ptr<CertSet, void (*)(CertSet *)> removed(cert_set_remove_set(change.name.c_str()),
                                                        cert_set_destroy_set);
  int updated = 0;
  if (!removed || cert_set_write(nullptr, nullptr, &updated) != 0)
    fail(outcome, record, Refusal::kChangeFailed, library_error("the set file was not saved"));
}

}  // namespace

Outcome handle_registry_change(const Peer &peer, std::string_view payload,
                               const HandlerPolicy &policy) {
  Outcome outcome;
  outcome.peer = peer;
  RegistryChange change;
  uint64_t deadline = 0;
  if (!cert_msg_wire::parse_change(payload, &change, &deadline)) {
    outcome.refusal = Refusal::kMalformed;
    return outcome;
  }
  auto record = std::make_shared<RegistryChangeRecord>();
  record->action = action_name(change.action);
  record->name = change.name;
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
  {
    OpenRegistry registry(peer.uid);
    if (!registry.open()) {
      fail(&outcome, record.get(), Refusal::kChangeFailed,
           "the registry did not open: " + library_error("its lock was not taken"));
      return outcome;
    }
    OpsSeen seen(&outcome, record.get());
    switch (change.action) {
      case RegistryChange::Action::kCreate:
        create(change, peer, policy, &outcome, record.get());
        break;
      case RegistryChange::Action::kSetLists:
        set_lists(change, peer, policy, &outcome, record.get());
        break;
      case RegistryChange::Action::kRemove:
      case RegistryChange::Action::kDelete:
        remove_or_delete(change, peer, policy, &outcome, record.get());
        break;
    }
  }
  outcome.op_count = static_cast<uint32_t>(outcome.ops.size());
  outcome.verdict = outcome.refusal == Refusal::kNone ? Verdict::kApplied : Verdict::kRefused;
  return outcome;
}

}  // namespace certsvc
