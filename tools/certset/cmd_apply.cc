// apply: the registry brought to a desired-state file. The plan is made in
// full first, then printed, then applied set by set in its order, each set
// one commit; a second run finds nothing to do.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apply_plan.h"
#include "audit_schema.h"
#include "cert_util.h"
#include "command_audit.h"
#include "commands.h"
#include "desired_state.h"
#include "desired_state_io.h"
#include "direct_commit.h"
#include "errors.h"
#include "json_writer.h"
#include "recorded_error.h"
#include "registry_session.h"
#include "rozeduzari.h"
#include "service_change.h"
#include "set_directory.h"
#include "set_operations.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

// A desired-state file is a few hundred bytes a set; this is far beyond
// any real one and keeps a wrong argument (a device, a huge file) from
// being read whole.
constexpr size_t kMaxFileBytes = 64u << 20;

// The file's bytes, or false with the reason.
bool read_file(const std::string &name, std::string &text, std::string &error) {
  // Standard input is borrowed: it is read from descriptor 0 and left open on each way out.
  const bool standard_input = name == "-";
  const int fd = standard_input ? 0 : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open '" + name + "': " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, so it is the same file that gets read. Pipes and regular files
  // pass; a terminal on standard input is a character device and is refused.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
    error = "'" + name + "' is no file to read a desired state from";
    if (!standard_input) close(fd);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read '" + name + "': " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Counted while reading, because a pipe has no size to ask for beforehand. A file of exactly
    // 64 MiB passes, and a larger one is given up at most one buffer past the limit.
    if (text.size() > kMaxFileBytes) {
      error = "'" + name + "' is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
      ok = false;
      break;
    }
  }
  if (!standard_input) close(fd);
  return ok;
}

// The digest in hex of the bytes as read, before any parsing. The length is passed, so NUL bytes
// count as well.
std::string sha256_of(const std::string &text) {
  rozeduzari::UniqueString hex(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(text.data()), text.size()));
  return hex.get();
}

// Every problem, with the file and its line; nothing has changed.
int refuse(const Invocation &invocation, const std::string &file,
           const std::vector<FileProblem> &problems) {
  // Each problem is both printed and noted for the audit, with the same text. file is expected in
  // printable form already, as run_apply() passes it.
  for (const FileProblem &problem : problems) {
    const std::string message = file + ":" + std::to_string(problem.line) + ": " + problem.message;
    print_error(invocation.command->name, message, kCodeBadArgument);
    note_error(message);
  }
  print_hint("the file is refused whole: nothing was changed");
  return kFailure;
}

// kPlanned is the state before a step runs and the one a dry run ends with. kNotReached marks the
// steps behind a failed one.
enum class Status { kPlanned, kApplied, kFailed, kNotReached };

const char *status_name(Status status) {
  switch (status) {
    case Status::kPlanned:
      return "planned";
    case Status::kApplied:
      return "applied";
    case Status::kFailed:
      return "failed";
    case Status::kNotReached:
      return "not_reached";
  }
  return "";
}

// What became of one step; run_apply() keeps these at the same index as the plan's steps. A
// replacement adds up the operations of its removal and its creation here.
struct Outcome {
  Status status = Status::kPlanned;
  size_t operations = 0;
  bool service_updated = false;
};

std::string step_line(const Step &step) {
  switch (step.action) {
    case StepAction::kCreate:
      return "create " + printable(step.name) + " at " + printable(step.new_path) + "\n";
    case StepAction::kUpdate:
      return "update " + printable(step.name) + " at " + printable(step.old_path) + "\n";
    case StepAction::kReplace:
      return "replace " + printable(step.name) + " at " + printable(step.old_path) + " with " +
             printable(step.new_path) + "\n";
    case StepAction::kRemove:
      return "remove " + printable(step.name) + " at " + printable(step.old_path) + "\n";
  }
  return "";
}

// Gives an empty text for an empty plan, and the caller then prints no_changes() instead.
std::string plan_text(const Plan &plan) {
  std::string out;
  // Indexed by the value of StepAction: 0 remove, 1 create, 2 update, 3 replace. Reordering that
  // enum would put the wrong numbers into the last line.
  size_t counts[4] = {0, 0, 0, 0};
  for (const Step &step : plan.steps) {
    ++counts[static_cast<int>(step.action)];
    out += step_line(step);
    for (const IdChange &change : step.changes)
      out += std::string("  ") + (change.added ? "+ " : "- ") + kDesiredListKeys[change.kind] +
             " " + printable(change.id) + "\n";
    // A list made with no ids shows in no id line.
    for (const size_t kind : step.lists_made)
      if (!std::any_of(step.changes.begin(), step.changes.end(),
                       [&](const IdChange &change) { return change.kind == kind && change.added; }))
        out += std::string("  + ") + kDesiredListKeys[kind] + " (an empty list)\n";
  }
  if (plan.empty()) return "";
  return out + "plan: " + std::to_string(counts[1]) + " to create, " + std::to_string(counts[2]) +
         " to update, " + std::to_string(counts[3]) + " to replace, " + std::to_string(counts[0]) +
         " to remove, " + std::to_string(plan.unchanged) + " unchanged\n";
}

std::string no_changes(const Plan &plan) {
  return "no changes: " + std::to_string(plan.unchanged) +
         (plan.unchanged == 1 ? " set matches\n" : " sets match\n");
}

// All kinds get a key, with an empty array where nothing changed, so a reader of the JSON finds
// the same keys in each set.
void write_ids(JsonWriter &json, const char *key, const Step &step, bool added) {
  json.key(key).begin_object();
  for (size_t kind = 0; kind < kDesiredListKeys.size(); ++kind) {
    std::vector<std::string> ids;
    for (const IdChange &change : step.changes)
      if (change.kind == kind && change.added == added) ids.push_back(change.id);
    json.ids(kDesiredListKeys[kind], ids);
  }
  json.end_object();
}

void write_json(const std::string &file, const std::string &sha, bool dry_run, const Plan &plan,
                const std::vector<Outcome> &outcomes) {
  bool changed = false;
  bool complete = true;
  // In a dry run a planned step counts as a change, and complete stays true. In a real run of
  // three steps whose second fails, changed is true from the first, complete is false, and the
  // states are applied, failed and not_reached.
  for (const Outcome &outcome : outcomes) {
    changed = changed || outcome.status == Status::kApplied ||
              (dry_run && outcome.status == Status::kPlanned);
    complete =
        complete && outcome.status != Status::kFailed && outcome.status != Status::kNotReached;
  }
  JsonWriter json;
  json.begin_object().key("file").string(file).key("file_sha256").string(sha);
  json.key("dry_run").boolean(dry_run).key("changed").boolean(changed);
  json.key("complete")
      .boolean(complete)
      .key("unchanged")
      .number(static_cast<long long>(plan.unchanged));
  json.key("sets").begin_array();
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const Step &step = plan.steps[i];
    json.begin_object().key("action").string(action_name(step.action)).id("name", step.name);
    // A removed set has no path afterwards and a new one had none before; these are written
    // without a value, not as empty strings.
    json.id("path", step.action == StepAction::kRemove ? std::nullopt
                                                       : std::optional<std::string>(step.new_path));
    json.id("old_path",
            step.old_path.empty() ? std::nullopt : std::optional<std::string>(step.old_path));
    json.key("uid").number(step.uid);
    write_ids(json, "added", step, true);
    write_ids(json, "removed", step, false);
    json.key("lists_made").begin_array();
    for (const size_t kind : step.lists_made) json.string(kDesiredListKeys[kind]);
    json.end_array();
    json.key("status").string(status_name(outcomes[i].status));
    // The counts are given for applied steps alone; a failed step may have committed part of its
    // work, and its count would mislead.
    if (outcomes[i].status == Status::kApplied) {
      json.key("operations").number(static_cast<long long>(outcomes[i].operations));
      json.key("service_updated").boolean(outcomes[i].service_updated);
    }
    json.end_object();
  }
  json.end_array().end_object();
  write_out(json.text());
}

// Carries out one step; on failure prints why, naming the set, and returns
// false. The step's own commits stay; nothing after it is touched.
class StepRunner {
 public:
  // Made afresh for each step. The outcome is held by reference, and whether changes go through
  // the service is settled once here, so that both halves of a replacement take the same route.
  StepRunner(const Invocation &invocation, RegistrySession &session, Outcome &outcome)
      : invocation_(invocation),
        session_(session),
        outcome_(outcome),
        through_service_(changes_through_service(invocation)) {}

  bool run(const Step &step) {
    // Set before anything else, since fail() and the methods below take the name and lists from
    // it.
    step_ = &step;
    // The library never clears its record; a step reads only its own.
    cert_util_error_code_msg(0, "");
    bool ok = false;
    switch (step.action) {
      case StepAction::kRemove:
        ok = remove();
        break;
      case StepAction::kCreate:
        ok = create();
        break;
      case StepAction::kUpdate:
        ok = update();
        break;
      case StepAction::kReplace:
        // The creation is tried only after the removal has gone through. The removal is a commit
        // of its own and is not undone if the creation then fails.
        ok = remove() && create();
        break;
    }
    // The library may have recorded an error although its calls reported success; such a step
    // counts as failed, with the recorded message as the reason.
    if (ok && recorded_error().code != 0) ok = fail("", "");
    return ok;
  }

  const std::string &error() const { return error_; }

 private:
  // what: the part of the step that failed; fallback: the message when the
  // library recorded none.
  bool fail(const std::string &what, const std::string &fallback) {
    const RecordedError recorded = recorded_error();
    std::string message = printable(step_->name) + ": " + action_name(step_->action);
    if (!what.empty()) message += ": " + what;
    const std::string reason = recorded.code != 0 ? recorded.message : fallback;
    if (!reason.empty()) message += ": " + reason;
    print_error(invocation_.command->name, message, recorded.code != 0 ? recorded.code : 1);
    error_ = message;
    if (!invocation_.server_uid) hint_if_no_service(invocation_);
    return false;
  }

  // Ends each direct commit: adds to the totals, then checks that the directory agrees with the
  // operations applied. The totals are added to, not set, because a replacement comes through here
  // twice.
  bool committed(const std::vector<Operation> &operations, int service_updated) {
    outcome_.operations += operations.size();
    outcome_.service_updated = outcome_.service_updated || service_updated != 0;
    return direct_commit_settled(invocation_, printable(step_->name), operations) ||
           fail("", "the directory does not hold what the commit applied");
  }

  // A set owner's change, made by the service for it; the registry is
  // closed meanwhile and loaded again after. send_change() has said why
  // when the service did not make it.
  bool send(const cert_msg_wire::RegistryChange &change, size_t operations) {
    // Pointers from cert_set_lookup() are dead from here on, so callers count their operations
    // before the call and look the set up again after it.
    cert_set_destroy();
    if (send_change(invocation_, change) != kSuccess) {
      error_ = printable(step_->name) + ": " + action_name(step_->action) +
               ": the certificate service did not make the change";
      // The registry is loaded again even though the step has failed. The result is not looked at,
      // since the step fails either way.
      session_.reload();
      return false;
    }
    if (!session_.reload()) return fail("", "the service made the change, but it does not load");
    outcome_.operations += operations;
    outcome_.service_updated = true;
    return true;
  }

  // Sends the lists as one change, each named list replacing the whole old one. Used for an update
  // and as the second half of a creation through the service.
  bool send_lists() {
    cert_msg_wire::RegistryChange change;
    change.action = cert_msg_wire::RegistryChange::Action::kSetLists;
    change.name = step_->name;
    bool any = false;
    for (size_t kind = 0; kind < kinds().size(); ++kind) {
      if (!step_->lists[kind]) continue;
      change.lists[kind].change = cert_msg_wire::RegistryChange::ListChange::kReplace;
      change.lists[kind].ids = *step_->lists[kind];
      any = true;
    }
    // Nothing to send, as when creation has already made the right lists; the step is then done
    // without another request.
    if (!any) return true;
    const CertSet *set = cert_set_lookup(step_->name.c_str());
    // A copy that is not committed here: it takes the new lists so that the operations can be
    // counted, and a list the library refuses stops the step before the service is asked.
    UniqueSet after(set ? cert_set_copy_set(set) : nullptr);
    if (after && !insert_lists(after.get())) return false;
    // The operations are counted while the arguments are evaluated, before send() closes the
    // registry that set belongs to.
    return send(change, planned_operations(set, after.get()).size());
  }

  // Three routes: the service makes the change for a set owner, with a server uid the set itself
  // is deleted here, and otherwise it is taken out of the registry and the set file saved.
  bool remove() {
    CertSet *set = cert_set_lookup(step_->name.c_str());
    if (set == nullptr) return fail("", "the set is gone");
    // Worked out while the set still exists; after the deletion there is nothing left to compare.
    const std::vector<Operation> operations = planned_operations(set, nullptr);
    if (through_service_) {
      cert_msg_wire::RegistryChange change;
      change.action = cert_msg_wire::RegistryChange::Action::kRemove;
      change.name = step_->name;
      return send(change, 0);
    }
    if (invocation_.server_uid) {
      if (cert_set_exit_flexible_set(&set) != 0 || recorded_error().code != 0)
        return fail("delete", "the set was not deleted");
      return committed(operations, 0);
    }
    // Takes the set out of the registry in memory and keeps it until the method ends. The write
    // that follows, with no set before or after, saves the set file.
    UniqueSet removed(cert_set_remove_set(step_->name.c_str()));
    int service_updated = 0;
    if (!removed || cert_set_write(nullptr, nullptr, &service_updated) != 0)
      return fail("remove", "the set file was not saved");
    // No operations are handed on for this route, so it counts none towards the total.
    return committed({}, service_updated);
  }

  // Puts the step's lists into the set in memory; kinds without a list are passed over. It stops
  // at the first refused list, with earlier kinds already changed, so callers must not write the
  // set after a false.
  bool insert_lists(CertSet *set) {
    for (size_t kind = 0; kind < kinds().size(); ++kind) {
      if (!step_->lists[kind]) continue;
      UniqueStrv ids = to_strv(*step_->lists[kind]);
      if (kinds()[kind].insert(set, ids.get()) != 0)
        return fail(std::string("the ") + kinds()[kind].name + " list", "refused");
    }
    return true;
  }

  // Both routes compare the path the set really got with the planned one. The plan took its index
  // from the registry as loaded, and another process may have used that index since.
  bool create() {
    const std::array<std::string, 3> &base = step_->base;
    if (through_service_) {
      cert_msg_wire::RegistryChange change;
      change.action = cert_msg_wire::RegistryChange::Action::kCreate;
      change.name = step_->name;
      change.function = base[0];
      change.actor = base[1];
      change.service = base[2];
      if (!send(change, 0)) return false;
      // Looked up in the reloaded registry. The operations counted next are those of the lists
      // that creation itself gave the set; send_lists() adds its own.
      const CertSet *made = cert_set_lookup(step_->name.c_str());
      if (made == nullptr) return fail("", "the service made the set, but it does not load");
      outcome_.operations += planned_operations(nullptr, made).size();
      if (step_->new_path != cert_set_get_path(made))
        return fail("", "it was made at " + printable(cert_set_get_path(made)) + ", not at " +
                            printable(step_->new_path));
      return send_lists();
    }
    CertSet *set =
        cert_set_init_set(step_->name.c_str(), base[0].c_str(), base[1].c_str(), base[2].c_str());
    if (set == nullptr) return fail("", "the set was not created");
    if (step_->new_path != cert_set_get_path(set)) {
      // The path is copied first, as the set that owns it is destroyed on the next line. Nothing
      // has been written yet, so taking the set out of memory leaves the set file as it was.
      const std::string made = cert_set_get_path(set);
      cert_set_destroy_set(cert_set_remove_set(step_->name.c_str()));
      return fail(
          "", "it would be made at " + printable(made) + ", not at " + printable(step_->new_path));
    }
    const std::string root = cert_util_get_cert_root_path();
    // The library's return does not tell whether the directory was made, so it is read here,
    // before any list is put in or committed.
    if (list_set_directory(root, step_->new_path).state != DirectoryListing::State::kRead)
      return fail("", "its directory " + printable(root + step_->new_path) +
                          "/ was not made; --verbose shows why");
    if (!insert_lists(set)) return false;
    const std::vector<Operation> operations = planned_operations(nullptr, set);
    int service_updated = 0;
    // A null first argument stands for no earlier state: the whole set is new. update() passes the
    // old copy in its place.
    if (cert_set_write(nullptr, set, &service_updated) != 0)
      return fail("commit", "the new set was not committed");
    return committed(operations, service_updated);
  }

  bool update() {
    if (through_service_) return send_lists();
    CertSet *set = cert_set_lookup(step_->name.c_str());
    if (set == nullptr) return fail("", "the set is gone");
    // The lists are changed in place, so the old state has to be copied first. Both the list of
    // operations and the write need it to find the difference.
    UniqueSet before(cert_set_copy_set(set));
    if (!insert_lists(set)) return false;
    const std::vector<Operation> operations = planned_operations(before.get(), set);
    int service_updated = 0;
    if (cert_set_write(before.get(), set, &service_updated) != 0)
      return fail("commit", "the change was not committed");
    return committed(operations, service_updated);
  }

  const Invocation &invocation_;
  RegistrySession &session_;
  // Refers to an element of the vector in run_apply(), which has its full size before the first
  // step and does not grow.
  Outcome &outcome_;
  const bool through_service_;
  const Step *step_ = nullptr;
  std::string error_;
};

}  // namespace

// Returns success when the registry matches in the end, failure when the file is refused or a step
// fails, and kNo for a dry run that found something to do, so that a script can test for drift.
int run_apply(const Invocation &invocation) {
  const std::string &file = invocation.args[0];
  const bool dry_run = invocation.has("--dry-run");
  PlanOptions options{invocation.has("--prune"), invocation.has("--replace"), std::nullopt};
  const std::string shown = file == "-" ? "(standard input)" : printable(file);

  std::string text;
  std::string error;
  if (!read_file(file, text, error)) return tool_failure(invocation, kCodeFailed, error);
  const std::string sha = sha256_of(text);
  // Noted before parsing, so that the record of a refused file carries its digest too.
  note_field(audit::key::kFileSha256, sha);
  std::vector<FileProblem> problems;
  const std::vector<DesiredSet> desired = parse_desired_state(text, problems);
  // A file that does not parse is refused before the registry is opened.
  if (!problems.empty()) return refuse(invocation, shown, problems);

  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  std::optional<RegistryState> state = registry_state(invocation, error);
  if (!state) return tool_failure(invocation, kCodeFailed, error);
  // Without this limit a set owner's --prune would plan removals of sets that belong to others.
  if (changes_through_service(invocation)) options.prune_owner = state->new_set_uid;
  const Plan plan = make_plan(*state, desired, options, problems);
  if (!problems.empty()) return refuse(invocation, shown, problems);

  std::vector<Outcome> outcomes(plan.steps.size());
  // The plan is shown before the first change. With JSON nothing is printed here, so that the
  // output stays one document, written at the end.
  if (!invocation.json) write_out(plan_text(plan));
  if (dry_run) {
    if (invocation.json) {
      write_json(file, sha, true, plan, outcomes);
    } else {
      write_out(plan.empty() ? no_changes(plan) : "dry run: nothing committed\n");
    }
    return plan.empty() ? kSuccess : kNo;
  }

  int status = kSuccess;
  size_t applied = 0;
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const Step &step = plan.steps[i];
    // The loop runs on after a failure only to mark the remaining steps; none of them is tried.
    if (status != kSuccess) {
      outcomes[i].status = Status::kNotReached;
      continue;
    }
    StepRunner runner(invocation, session, outcomes[i]);
    const bool ok = runner.run(step);
    outcomes[i].status = ok ? Status::kApplied : Status::kFailed;
    // A removal has no new path, so its record names the path the set had.
    const std::string path = step.action == StepAction::kRemove ? step.old_path : step.new_path;
    // One record per step tried, failed ones included, with the reason. Steps not reached leave
    // none.
    if (CommandAudit *audit = current_audit())
      audit->record_set(step.name, path, ok ? kSuccess : kFailure, runner.error());
    if (!ok) {
      status = kFailure;
      print_hint("the sets before " + printable(step.name) +
                 " are committed and the rest untouched; 'certset apply' of the same file "
                 "finishes the work once the cause is put right");
      continue;
    }
    ++applied;
    if (!invocation.json)
      write_out("applied: " + std::string(action_name(step.action)) + " " + printable(step.name) +
                ": " + commit_note(outcomes[i].operations, outcomes[i].service_updated) + "\n");
  }
  if (invocation.json) {
    write_json(file, sha, false, plan, outcomes);
  } else if (plan.empty()) {
    write_out(no_changes(plan));
  } else if (status == kSuccess) {
    // After a failure this total is left out; the error and the hint have already told how far the
    // run came.
    write_out("applied " + std::to_string(applied) + (applied == 1 ? " set" : " sets") + "\n");
  }
  return status;
}

}  // namespace certset
