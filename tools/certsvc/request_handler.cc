#include "request_handler.h"

#include <string>
#include <unordered_set>

#include "cert_enable.h"
#include "cert_enable_host.h"
#include "cert_msg.h"
#include "registry_change.h"

namespace certsvc {
namespace {

// The number of components of a set's path: function/actor/service/index.
constexpr size_t kSetPathComponents = 4;

Outcome refused(const Peer &peer, uint32_t count, Refusal refusal) {
  Outcome outcome;
  outcome.peer = peer;
  outcome.op_count = count;
  outcome.refusal = refusal;
  return outcome;
}

Refusal limit_refusal(cert_msg_wire::OpCheck check) {
  switch (check) {
    case cert_msg_wire::OpCheck::kIdTooLong:
      return Refusal::kIdTooLong;
    case cert_msg_wire::OpCheck::kPathTooLong:
      return Refusal::kPathTooLong;
    case cert_msg_wire::OpCheck::kTooManyComponents:
      return Refusal::kTooManyComponents;
    case cert_msg_wire::OpCheck::kOk:
      break;
  }
  return Refusal::kNone;
}

size_t components(std::string_view path) {
  size_t n = 1;
  for (const char c : path) n += c == '/' ? 1 : 0;
  return n;
}

// Whether every op is within the limits and, for a peer that is not
// privileged, for a set directory that the peer owns; the first op that is
// not, in *outcome. Nothing is split or applied before this holds for all.
bool check_ops(const cert_msg_wire::RequestView &request, const Peer &peer,
               const HandlerPolicy &policy, Outcome *outcome) {
  const bool any_set = privileged(peer.uid, policy);
  uint32_t index = 0;
  bool ok = true;
  // Ops of one set come together: its owner is looked up once per run.
  std::string checked_path;
  bool checked = false;
  std::string path;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    if (!ok) return;
    const Refusal limit = limit_refusal(cert_msg_wire::check_op(op));
    if (limit != Refusal::kNone) {
      *outcome = refused(peer, request.count(), limit);
      outcome->op_index = index;
      if (limit == Refusal::kIdTooLong) outcome->path.assign(op.path);
      ok = false;
      return;
    }
    if (!any_set && !(checked && op.path == checked_path)) {
      path.assign(op.path);
      uid_t owner = 0;
      const bool found = cert_enable_dir_owner(path.c_str(), &owner) == 0;
      if (!found || owner != peer.uid || components(op.path) != kSetPathComponents) {
        *outcome = refused(peer, request.count(), Refusal::kNotPermitted);
        outcome->op_index = index;
        outcome->path = path;
        outcome->detail = found ? static_cast<int64_t>(owner) : -1;
        ok = false;
        return;
      }
      checked_path = path;
      checked = true;
    }
    ++index;
  });
  return ok;
}

// Syncs the set directory of each op that changed it, once per directory;
// false at the first that cannot be synced, its path in *failed.
bool sync_changed(const std::vector<OpResult> &ops, std::string *failed) {
  std::unordered_set<std::string_view> synced;
  std::string path;
  for (const OpResult &op : ops) {
    if (!op.changed || !synced.insert(op.path).second) continue;
    path.assign(op.path);
    if (cert_enable_sync_dir(path.c_str()) != 0) {
      *failed = path;
      return false;
    }
  }
  return true;
}

// Takes back every change of outcome->ops, last first, and syncs what it
// took back, so that "not applied" holds after a power cut as well.
void undo(Outcome *outcome) {
  std::string id;
  std::string path;
  for (auto op = outcome->ops.rbegin(); op != outcome->ops.rend(); ++op) {
    if (!op->changed) continue;
    id.assign(op->id);
    path.assign(op->path);
    const int result =
        op->enable ? cert_disable(id.c_str(), path.c_str()) : cert_enable(id.c_str(), path.c_str());
    op->undone = result == 0;
    op->undo_failed = result != 0;
  }
  // A directory that cannot be synced now is synced by the next request
  // that changes it: the undo itself is done.
  std::string unsynced;
  sync_changed(outcome->ops, &unsynced);
}

}  // namespace

bool privileged(uid_t uid, const HandlerPolicy &policy) {
  return uid == 0 || uid == policy.service_uid;
}

Outcome handle_request(const Peer &peer, std::string_view payload, const HandlerPolicy &policy,
                       const std::function<bool()> &client_gone) {
  if (cert_msg_wire::is_registry_change(payload))
    return handle_registry_change(peer, payload, policy);
  cert_msg_wire::RequestView request;
  if (!request.parse(payload)) return refused(peer, 0, Refusal::kMalformed);
  if (request.type() != CERT_MSG_TYPE_CERT_SET) {
    Outcome outcome = refused(peer, request.count(), Refusal::kWrongType);
    outcome.detail = request.type();
    return outcome;
  }
  // The client waits a little beyond its deadline (its grace), so a request
  // that starts before the deadline is answered in time; one that would
  // start later is not applied at all, since its client reports a failure.
  const uint64_t deadline = request.deadline_us();
  const uint64_t now = policy.now_us();
  if (now >= deadline) {
    Outcome outcome = refused(peer, request.count(), Refusal::kTimeUp);
    outcome.detail = static_cast<int64_t>((now - deadline) / 1000);
    return outcome;
  }
  Outcome outcome;
  if (!check_ops(request, peer, policy, &outcome)) return outcome;
  if (client_gone()) return refused(peer, request.count(), Refusal::kClientHungUp);

  outcome.peer = peer;
  outcome.op_count = request.count();
  outcome.ops.reserve(request.count());
  std::string id;
  std::string path;
  bool stop = false;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    if (stop) return;
    const uint32_t index = static_cast<uint32_t>(outcome.ops.size());
    // Checked before every op, so that the undo of a request whose time ran
    // out starts within one op's time of its deadline, well inside the
    // client's grace.
    if (policy.now_us() >= deadline) {
      outcome.refusal = Refusal::kTimeRanOut;
      outcome.op_index = index;
      outcome.path.assign(op.path);
      stop = true;
      return;
    }
    id.assign(op.id);
    path.assign(op.path);
    // An op that finds its entry already so changes nothing, and its undo
    // must not take away what was there before the request.
    const int before = cert_enable_state(id.c_str(), path.c_str());
    const int result =
        op.enable ? cert_enable(id.c_str(), path.c_str()) : cert_disable(id.c_str(), path.c_str());
    OpResult &done = outcome.ops.emplace_back();
    done.index = index;
    done.enable = op.enable != 0;
    done.id = op.id;
    done.path = op.path;
    done.failed = result != 0;
    done.changed = result == 0 && before != (op.enable ? 1 : 0);
    if (done.failed) {
      outcome.refusal = Refusal::kOpFailed;
      outcome.op_index = index;
      outcome.path = path;
      stop = true;
    }
  });
  // Entries are made and removed in their set directories: each directory
  // that changed is synced once, so that "applied" outlasts a power cut.
  if (!stop && !sync_changed(outcome.ops, &outcome.path)) {
    outcome.refusal = Refusal::kSyncFailed;
    stop = true;
  }
  // A client whose time ran out during the last op or the syncs reports a
  // failure: so the request must not stay.
  if (!stop && policy.now_us() >= deadline) {
    outcome.refusal = Refusal::kTimeRanOut;
    outcome.op_index = request.count();
    stop = true;
  }
  if (stop) {
    undo(&outcome);
    outcome.verdict = Verdict::kUndone;
    return outcome;
  }
  outcome.verdict = Verdict::kApplied;
  return outcome;
}

void take_back(Outcome *outcome, Refusal why) {
  // A registry change is in the set file once made: it stands, and its
  // line says that it went unrecorded.
  if (outcome->change) {
    outcome->refusal = why;
    return;
  }
  undo(outcome);
  outcome->verdict = Verdict::kUndone;
  outcome->refusal = why;
}

}  // namespace certsvc
