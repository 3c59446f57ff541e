// certset: the registry of certificate sets from the command line.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "cert_util.h"
#include "command_audit.h"
#include "command_hooks.h"
#include "command_line.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "registry_trust.h"
#include "text_output.h"

namespace certset {

namespace {

// The library logs every failure as well as recording it; the recorded error
// is what certset prints, so the log lines show only with --verbose.
void log_line(const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
  const Invocation *invocation = static_cast<const Invocation *>(data);
  if (invocation->verbose)
    std::fprintf(stderr, "certset: %s: log: %s\n", invocation->command->name, message);
}

int show_version(const Invocation &invocation) {
  if (invocation.json) {
    JsonWriter json;
    json.begin_object().key("version").string(CERTSET_VERSION).end_object();
    write_out(json.text());
  } else {
    write_out("certset " CERTSET_VERSION "\n");
  }
  return kSuccess;
}

int run(int argc, char **argv) {
  Invocation invocation;
  if (auto error = parse_command_line(argc, argv, invocation)) return usage_error(*error);
  set_quiet(invocation.quiet);
  if (invocation.version) return show_version(invocation);
  if (invocation.help) return run_help(invocation);
  if (invocation.command == nullptr) return usage_error(UsageError{"no command given", nullptr});

  if (invocation.root) g_setenv("VEVARODEROV_BASE", invocation.root->c_str(), TRUE);
  registry_trust::keep_the_set_files_group();
  g_log_set_handler(
      nullptr,
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      log_line, &invocation);
  CommandAudit audit(invocation, argc, argv);
  const CommandHooks hooks(invocation);
  const int status = audit.finish(invocation.command->run(invocation));
  // A hook's failure is its own: the command's status stands.
  hooks.run(audit, status);
  return status;
}

}  // namespace

}  // namespace certset

int main(int argc, char **argv) {
  const int status = certset::run(argc, argv);
  std::fflush(stdout);
  return status;
}
