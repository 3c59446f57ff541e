#include "command_audit.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "audit_log.h"
#include "audit_schema.h"
#include "cert_enable_observer.h"
#include "errors.h"

namespace certset {

namespace key = audit::key;

namespace {

std::optional<std::string> &noted_path() {
  static std::optional<std::string> path;
  return path;
}

std::optional<std::string> &noted_error() {
  static std::optional<std::string> error;
  return error;
}

std::vector<std::pair<std::string, std::string>> &noted_fields() {
  static std::vector<std::pair<std::string, std::string>> fields;
  return fields;
}

CommandAudit *&active_audit() {
  static CommandAudit *audit = nullptr;
  return audit;
}

// The commands that the table marks as changing the registry and as
// recorded; a dry run changes nothing.
bool recorded(const Invocation &invocation) {
  const CommandDef *command = invocation.command;
  if (command == nullptr || !command->is(kChangesRegistry)) return false;
  if (!command->is(kRecordedAsCommand) && !command->is(kRecordedPerSet)) return false;
  return !invocation.given_if_taken("--dry-run");
}

bool names_a_set(const CommandDef &command) {
  return command.is(kNamesSet) || command.is(kNamesNewSet);
}

const char *result_of(int status) {
  switch (status) {
    case kSuccess:
      return audit::result::kDone;
    case kBusy:
      return audit::result::kBusy;
    default:
      return audit::result::kFailed;
  }
}

audit::Entry common_fields(const char *event) {
  audit::Entry entry;
  entry.text(key::kSource, "certset")
      .number(key::kUid, static_cast<long long>(getuid()))
      .number(key::kPid, static_cast<long long>(getpid()))
      .text(key::kEvent, event);
  return entry;
}

bool directory_exists(const std::string &path) {
  char *dir = g_path_get_dirname(path.c_str());
  const bool exists = g_file_test(dir, G_FILE_TEST_IS_DIR);
  g_free(dir);
  return exists;
}

}  // namespace

void note_set_path(const std::string &path) { noted_path() = path; }
const std::optional<std::string> &noted_set_path() { return noted_path(); }
void note_error(const std::string &message) {
  if (!noted_error()) noted_error() = message;
}
void note_field(const std::string &key, const std::string &value) {
  noted_fields().emplace_back(key, value);
}

CommandAudit *current_audit() { return active_audit(); }

CommandAudit::CommandAudit(const Invocation &invocation, int argc, char **argv)
    : invocation_(invocation), recorded_(recorded(invocation)) {
  if (!recorded_) return;
  active_audit() = this;
  for (int i = 1; i < argc; ++i) words_.emplace_back(argv[i]);
  if (invocation.server_uid) cert_enable_observe(on_call, this);
}

CommandAudit::~CommandAudit() {
  if (recorded_ && invocation_.server_uid) cert_enable_observe(nullptr, nullptr);
  if (active_audit() == this) active_audit() = nullptr;
}

// Each enable and disable is appended as it is made, so that a crash of the
// command leaves the changes it made recorded; the command's own record,
// last, syncs them all.
void CommandAudit::on_call(int enable, const char *id, const char *path, int result, void *self) {
  CommandAudit *audit = static_cast<CommandAudit *>(self);
  audit::Entry entry = common_fields(audit::event::kOp);
  entry.text(key::kCommand, audit->invocation_.command->name)
      .text(key::kOp, enable ? audit::op::kEnable : audit::op::kDisable)
      .bytes(key::kId, id ? id : "")
      .bytes(key::kPath, path ? path : "")
      .text(key::kResult, result == 0 ? audit::result::kApplied : audit::result::kFailed);
  std::string error;
  if (!audit->log_) audit->log_.emplace(audit::settings_from_environment("certset"));
  if (!audit->log_->append({entry}, &error, audit::Log::Sync::kLater))
    std::fprintf(stderr, "certset: %s: warning: %s\n", audit->invocation_.command->name,
                 error.c_str());
  else if (audit->first_op_seq_ == 0)
    audit->first_op_seq_ = audit->log_->last_seq();
}

int CommandAudit::finish(int status) {
  if (!recorded_) return status;
  if (invocation_.server_uid) cert_enable_observe(nullptr, nullptr);
  // A command that records each set adds a record of its own only when it
  // failed before it reached a set (a file refused whole).
  if (invocation_.command->is(kRecordedPerSet) && (sets_recorded_ > 0 || status == kSuccess))
    return status;
  std::optional<std::string> set;
  if (names_a_set(*invocation_.command) && !invocation_.args.empty()) set = invocation_.args[0];
  write_record(set, noted_path(), status, noted_error());
  return status;
}

void CommandAudit::record_set(const std::string &name, const std::string &path, int status,
                              const std::string &error) {
  if (!recorded_) return;
  ++sets_recorded_;
  write_record(name, path, status,
               error.empty() ? std::nullopt : std::optional<std::string>(error));
}

void CommandAudit::write_record(const std::optional<std::string> &set,
                                const std::optional<std::string> &path, int status,
                                const std::optional<std::string> &failure) {
  // Read again: init has only now set the base directory it made.
  log_.emplace(audit::settings_from_environment("certset"));
  const audit::Settings &settings = log_->settings();
  // No registry, nothing to record (a failed init takes back what it made).
  if (!directory_exists(settings.path) ||
      (invocation_.command_name() == std::string("init") && status != kSuccess))
    return;
  // A set owner neither writes the log nor makes it; what the service did
  // for it, the service has recorded.
  if (!invocation_.server_uid && geteuid() != 0 && geteuid() != settings.owner &&
      access(settings.path.c_str(), W_OK) != 0)
    return;

  const std::string name = invocation_.command->name;
  audit::Entry entry = common_fields(audit::event::kCommand);
  entry.text(key::kMode, invocation_.server_uid ? "server" : "client")
      .text(key::kCommand, name)
      .texts(key::kArgs, words_);
  if (set) entry.bytes(key::kSet, *set);
  if (path) entry.bytes(key::kPath, *path);
  for (const auto &[field, value] : noted_fields()) entry.text(field, value);
  entry.text(key::kResult, result_of(status)).number(key::kStatus, status);
  if (failure) entry.text(key::kError, *failure);
  std::string error;
  if (!log_->append({entry}, &error))
    std::fprintf(stderr, "certset: %s: warning: %s\n", name.c_str(), error.c_str());
  else
    command_seq_ = log_->last_seq();
}

}  // namespace certset
