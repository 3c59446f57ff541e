// What certset's commands are: their names, arguments, options and help
// text. The tool's --help and the generated man page both read this, so the
// text lives in one place.
#ifndef CERTSET_COMMAND_TABLE_H
#define CERTSET_COMMAND_TABLE_H

#include <string>
#include <string_view>
#include <vector>

namespace certset {

struct Invocation;

struct OptionDef {
  const char *name;   // "--cert"
  const char *value;  // "IDS", or nullptr for a flag
  const char *help;
};

struct ExampleDef {
  const char *command;
  const char *explanation;
};

enum Trait : unsigned {
  // A run may change the registry (a set, the set file, a set directory);
  // a run with --dry-run, where the command takes it, changes nothing.
  kChangesRegistry = 1u << 0,
  // Its NAME argument names a registered set.
  kNamesSet = 1u << 1,
  // Its NAME argument names a set that is yet to be made (shell completion
  // offers no set names for it).
  kNamesNewSet = 1u << 2,
  // Only the certificate service may run it: the library refuses it without
  // --server UID.
  kNeedsServer = 1u << 3,
  // Each run that changes the registry, or fails to, is one record of the
  // audit log, written when the command ends.
  kRecordedAsCommand = 1u << 4,
  // The command records each set it changes as a record of its own; a run
  // that changes nothing writes none, one that fails before any set one.
  kRecordedPerSet = 1u << 5,
  // Its ID argument is a CA id.
  kTakesCaId = 1u << 6,
};

struct CommandDef {
  const char *name;
  // Runs the command; returns the exit status. Beside the name, so that a
  // command is added or taken away in one place.
  int (*run)(const Invocation &);
  const char *arguments;  // synopsis after the name, options included
  int min_args;
  int max_args;
  const char *summary;      // one line, lower case, no full stop
  const char *description;  // paragraphs separated by "\n\n"
  std::vector<OptionDef> options;
  std::vector<ExampleDef> examples;
  // What the command does beyond its text (the Trait values or'ed): the
  // audit log, the shell completion, the help and the hooks read these here
  // instead of keeping lists of command names of their own.
  unsigned traits = 0;

  bool is(unsigned trait) const { return (traits & trait) == trait; }
  // Whether the command takes this option of its own ("--dry-run").
  bool takes(std::string_view option) const;
};

// A titled block of the tool's help ("Exit status", "Environment", ...):
// each entry a term and its explanation.
struct HelpSection {
  const char *title;
  std::vector<OptionDef> entries;
  // Paragraphs before the entries ("" for none), separated by "\n\n".
  const char *text = "";
  // In the man page only; --help points to it.
  bool man_only = false;
  // Lines shown as they are, after the text ("" for none): a file, say.
  const char *verbatim = "";
};

const std::vector<CommandDef> &command_table();
// nullptr when there is no such command.
const CommandDef *find_command(std::string_view name);
const std::vector<OptionDef> &global_options();
// The synopsis of a command's arguments without its options: "NAME ID".
std::string positional_synopsis(const CommandDef &command);
// Its arguments one by one, brackets taken off: {"NAME", "ID"}.
std::vector<std::string> positional_arguments(const CommandDef &command);
// Whether the last argument may come any number of times ("[NAME]...").
bool repeats_last_argument(const CommandDef &command);
const std::vector<HelpSection> &tool_sections();

extern const char kToolSynopsis[];
extern const char kToolDescription[];

}  // namespace certset

#endif
