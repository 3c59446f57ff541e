// help: certset's help, or one command's.
#include <string>
#include <string_view>

#include "commands.h"
#include "errors.h"
#include "help_text.h"
#include "suggestion.h"
#include "text_output.h"

namespace certset {

namespace {

// The commands there are, in place of a pointer to the help of help.
int unknown_help_topic(const std::string &name) {
  std::vector<std::string> names;
  std::string listed;
  for (const CommandDef &command : command_table()) {
    names.emplace_back(command.name);
    listed += (listed.empty() ? "" : " ") + names.back();
  }
  print_usage_line("help", "unknown command '" + name + "'" + did_you_mean(name, names));
  std::fprintf(stderr, "Commands: %s\n", listed.c_str());
  return kUsage;
}

}  // namespace

int run_help(const Invocation &invocation) {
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

}  // namespace certset
