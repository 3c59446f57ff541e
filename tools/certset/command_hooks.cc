/*
 * Runs the hooks that follow a command which changed the registry. The constructor works before
 * the command: it rules out the cases that run no hooks and, in client mode, notes the last
 * sequence number in the audit log. run() comes after the command's own record is written, reads
 * back the records between those two points, turns them into set paths and hands the event to the
 * hooks it finds.
 */
#include "command_hooks.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "audit_files.h"
#include "audit_log.h"
#include "cert_util.h"
#include "change_log.h"
#include "errors.h"
#include "hook_dir.h"
#include "hook_record.h"
#include "hook_runner.h"

namespace certset {

namespace {

// g_path_get_dirname returns a new string, which has to be copied and then freed here.
std::string base_directory() {
  char *base = g_path_get_dirname(cert_util_get_cert_set_conf_full());
  std::string out = base;
  g_free(base);
  return out;
}

}  // namespace

CommandHooks::CommandHooks(const Invocation &invocation) : invocation_(invocation) {
  // Asks given_if_taken() and not has(), since this runs for any command and has() ends the
  // process for one without --dry-run.
  if (invocation.no_hooks || invocation.command == nullptr ||
      invocation.given_if_taken("--dry-run") || !invocation.command->is(kChangesRegistry))
    return;
  base_ = base_directory();
  const std::string dir = base_ + "/" + hooks::kHookDirName;
  // The first test follows links, so a link to nothing reads as absent; the second catches it, and
  // trusted_hooks then gets to judge the directory.
  if (!g_file_test(dir.c_str(), G_FILE_TEST_EXISTS) &&
      !g_file_test(dir.c_str(), G_FILE_TEST_IS_SYMLINK))
    return;
  wanted_ = true;
  if (!invocation.server_uid)
    start_seq_ = hooks::last_seq_in_log(audit::settings_from_environment("certset").path);
}

void CommandHooks::run(const CommandAudit &audit, int status) const {
  // No record of the command (a set owner's, which the service carried
  // out; a log that could not take it): no hooks either.
  if (!wanted_ || audit.command_seq() == 0) return;
  const audit::Settings settings = audit::settings_from_environment("certset");
  const char *name = invocation_.command->name;

  hooks::Event event;
  event.name = name;
  event.base = base_;
  event.seq = audit.command_seq();
  const bool server = invocation_.server_uid.has_value();
  // Client mode reads from just after the noted end: with the log at 41 and the command's record
  // at 45, records 42 to 44. In server mode a 0 here means that the log is not read.
  const long long first = server ? audit.first_op_seq() : start_seq_ + 1;
  if (!server || first != 0) {
    std::string error;
    if (!hooks::changes_in_log(
            settings.path, first, audit.command_seq() - 1,
            hooks::RecordSource{server ? "certset" : "certsvc", static_cast<long long>(getpid())},
            &event.changes, &error))
      std::fprintf(stderr, "certset: %s: warning: hooks: cannot read the change back: %s\n", name,
                   error.c_str());
  }
  hooks::name_sets(cert_util_get_cert_set_conf_full(), &event.changes);
  event.paths = hooks::paths_of(event.changes);
  const std::optional<std::string> &made = noted_set_path();
  // A new set changes the registry even with no entry to tell of.
  if (invocation_.command->is(kNamesNewSet) && status == kSuccess && made &&
      std::find(event.paths.begin(), event.paths.end(), *made) == event.paths.end())
    event.paths.push_back(*made);
  if (event.paths.empty()) return;

  const std::vector<hooks::Hook> found =
      hooks::trusted_hooks(base_, settings.owner, [name](const std::string &line) {
        std::fprintf(stderr, "certset: %s: warning: %s\n", name, line.c_str());
      });
  if (found.empty()) return;
  audit::Log log(settings);
  hooks::RunReport report;
  report.output = [](const std::string &hook, std::string_view line) {
    std::fprintf(stderr, "certset: hook %s: %.*s\n", hook.c_str(), static_cast<int>(line.size()),
                 line.data());
  };
  // The record is tried for good and bad endings alike; a failed append ends in a warning, so the
  // command's own result stands.
  report.ended = [&](const hooks::Ending &ending) {
    if (!ending.ok())
      std::fprintf(stderr, "certset: %s: warning: hook %s\n", name,
                   hooks::ending_line(ending, event.seq, hooks::kDefaultTimeoutMs).c_str());
    std::string error;
    if (!log.append({hooks::ending_entry("certset", ending, event.seq, hooks::kDefaultTimeoutMs)},
                    &error))
      std::fprintf(stderr, "certset: %s: warning: %s\n", name, error.c_str());
  };
  hooks::run_to_end(found, event, hooks::kDefaultTimeoutMs, report);
}

}  // namespace certset
