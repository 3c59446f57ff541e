// certset: the registry of certificate sets from the command line.
#include <glib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "command_audit.h"
#include "command_line.h"
#include "commands.h"
#include "errors.h"
#include "help_text.h"
#include "text_output.h"

namespace certset {

namespace {

struct Runner {
  const char *name;
  int (*run)(const Invocation &);
};

constexpr Runner kRunners[] = {
    {"init", run_init},       {"list", run_list},     {"show", run_show},
    {"certs", run_certs},     {"kind", run_kind},     {"create", run_create},
    {"set", run_set},         {"remove", run_remove}, {"delete", run_delete},
    {"save", run_save},       {"add-ca", run_add_ca}, {"remove-ca", run_remove_ca},
    {"in-use", run_in_use},   {"check", run_check},   {"repair", run_repair},
    {"history", run_history},
};

// The library logs every failure as well as recording it; the recorded error
// is what certset prints, so the log lines show only with --verbose.
void log_line(const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
  const Invocation *invocation = static_cast<const Invocation *>(data);
  if (invocation->verbose)
    std::fprintf(stderr, "certset: %s: log: %s\n", invocation->command->name, message);
}

// The commands there are, in place of a pointer to the help of help.
int unknown_help_topic(const std::string &name) {
  print_error("help", "unknown command '" + name + "'", kCodeBadArgument);
  std::string names;
  for (const CommandDef &command : command_table())
    names += (names.empty() ? "" : " ") + std::string(command.name);
  std::fprintf(stderr, "Commands: %s\n", names.c_str());
  return kUsage;
}

int show_help(const Invocation &invocation) {
  const CommandDef *about = invocation.command;
  if (about != nullptr && std::string_view(about->name) == "help" && !invocation.help) {
    about = nullptr;
    if (!invocation.args.empty()) {
      about = find_command(invocation.args[0]);
      if (about == nullptr) return unknown_help_topic(invocation.args[0]);
    }
  }
  write_out(about ? command_help(*about) : tool_help());
  return kSuccess;
}

int run(int argc, char **argv) {
  Invocation invocation;
  if (auto error = parse_command_line(argc, argv, invocation)) return usage_error(*error);
  if (invocation.version) {
    write_out("certset " CERTSET_VERSION "\n");
    return kSuccess;
  }
  if (invocation.help ||
      (invocation.command && std::string_view(invocation.command->name) == "help"))
    return show_help(invocation);
  if (invocation.command == nullptr) return usage_error(UsageError{"no command given", nullptr});

  if (invocation.root) g_setenv("VEVARODEROV_BASE", invocation.root->c_str(), TRUE);
  g_log_set_handler(
      nullptr,
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      log_line, &invocation);
  for (const Runner &runner : kRunners)
    if (std::string_view(runner.name) == invocation.command->name) {
      CommandAudit audit(invocation, argc, argv);
      return audit.finish(runner.run(invocation));
    }
  return usage_error(invocation, "command without an implementation");
}

}  // namespace

}  // namespace certset

int main(int argc, char **argv) {
  const int status = certset::run(argc, argv);
  std::fflush(stdout);
  return status;
}
