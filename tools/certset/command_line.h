// The parsed command line: global options, the command, its arguments and
// its own options.
#ifndef CERTSET_COMMAND_LINE_H
#define CERTSET_COMMAND_LINE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"

namespace certset {

struct Invocation {
  std::optional<std::string> root;
  std::optional<int> server_uid;
  bool mainloop = false;
  bool json = false;
  bool verbose = false;
  bool quiet = false;
  // ID and NAME arguments, and the ids of IDS, are given in the registry's
  // encoded form (the "_encoded" fields of the JSON output).
  bool encoded = false;
  bool no_hooks = false;  // run no hook of hooks.d after a change
  bool help = false;
  bool version = false;

  const CommandDef *command = nullptr;  // nullptr: no command given
  std::vector<std::string> args;
  // The command's own options by name; a flag maps to "".
  std::map<std::string, std::string> options;

  // Whether the option was given, and its value. The name is looked up in
  // the command's table first: one that the command does not take is a
  // fault of the code, which ends the process instead of reading as "not
  // given", so that any test that reaches the call finds it.
  bool has(const char *option) const;
  const std::string *value(const char *option) const;
  // Whether the command takes the option and it was given: for code that
  // serves several commands ("--dry-run" where there is one).
  bool given_if_taken(const char *option) const;
  // The command's name for messages; nullptr before one is known.
  const char *command_name() const { return command ? command->name : nullptr; }
};

struct UsageError {
  std::string message;
  const CommandDef *command;  // for the hint; nullptr when unknown
};

// Fills invocation; on a usage error returns it instead. The argument count
// is checked unless help was asked for.
std::optional<UsageError> parse_command_line(int argc, char **argv, Invocation &invocation);

}  // namespace certset

#endif
