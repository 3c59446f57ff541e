/*
 * Lays out the command table as plain text: the page of the whole tool, the page of one command,
 * and the summary line that both show. Prose goes through wrap(); lists go through term_list(),
 * which calls wrap() and then writes the term over the indent that wrap() left. Commands are
 * listed by the same route, turned into option entries first. Nothing is printed here; callers get
 * strings.
 */
#include "help_text.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace certset {

namespace {

// Counts the indent but not the newline. A word too long for the room left goes out whole and
// passes this width.
constexpr size_t kWidth = 79;

// Word-wraps text, each line indented; "\n\n" keeps paragraphs apart.
std::string wrap(const std::string &text, size_t indent) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    std::istringstream words(text.substr(start, end - start));
    std::string word;
    std::string line;
    while (words >> word) {
      // With an indent of 6 and a line of 70, a word of 3 makes 80 and starts a new line; one of 2
      // makes 79 and stays.
      if (!line.empty() && indent + line.size() + 1 + word.size() > kWidth) {
        out += std::string(indent, ' ') + line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    if (end == text.size()) break;
    out += "\n";
    start = end + 2;
  }
  return out;
}

std::string term_of(const OptionDef &option) {
  std::string term = option.name;
  if (option.value != nullptr) term += std::string(" ") + option.value;
  return term;
}

// Terms in a column, explanations beside them (or below a long term).
std::string term_list(const std::vector<OptionDef> &entries) {
  size_t column = 0;
  // Terms over 24 do not widen the column. The 4 added below is two spaces before a term and at
  // least two after it: a longest term of 10 gives column 14, and 12 + 2 just fits.
  for (const OptionDef &entry : entries)
    if (term_of(entry).size() <= 24) column = std::max(column, term_of(entry).size());
  column += 4;
  std::string out;
  for (const OptionDef &entry : entries) {
    const std::string term = "  " + term_of(entry);
    std::string text = wrap(entry.help, column);
    if (term.size() + 2 <= column) {
      text.replace(0, term.size(), term);
    } else {
      text = term + "\n" + text;
    }
    out += text;
  }
  return out;
}

}  // namespace

std::string summary_of(const CommandDef &command) {
  return std::string(command.summary) + (command.is(kNeedsServer) ? " (server mode)" : "");
}

std::string tool_help() {
  std::string out = std::string("Usage: certset ") + kToolSynopsis + "\n\n";
  out += wrap(kToolDescription, 0);
  out += "\nGlobal options:\n" + term_list(global_options());
  out += "\nCommands:\n";
  // Filled before any c_str() is taken: a vector that grows may move its strings, and pointers
  // taken earlier would dangle.
  std::vector<std::string> summaries;
  for (const CommandDef &command : command_table()) summaries.push_back(summary_of(command));
  std::vector<OptionDef> commands;
  for (size_t i = 0; i < summaries.size(); ++i)
    commands.push_back({command_table()[i].name, nullptr, summaries[i].c_str()});
  out += term_list(commands);
  for (const HelpSection &section : tool_sections())
    if (!section.man_only)
      out += std::string("\n") + section.title + ":\n" + term_list(section.entries);
  out +=
      "\nRun 'certset help COMMAND' for a command's arguments, options and examples;\n"
      "certset(1) also has the files, the JSON objects, the recovery steps and the use\n"
      "without root.\n";
  return out;
}

std::string command_help(const CommandDef &command) {
  // The synopsis wrapped below its first line, at the command's name.
  const std::string lead = std::string("Usage: certset [OPTION]... ") + command.name + " ";
  std::string out = std::string("Usage: certset [OPTION]... ") + command.name + "\n";
  // The arguments are indented by the lead's length, then the lead replaces that indent: 31
  // characters for "set".
  if (*command.arguments != '\0') {
    out = wrap(command.arguments, lead.size());
    out.replace(0, lead.size(), lead);
  }
  out += "\n";
  std::string summary = summary_of(command);
  // toupper() is undefined for a negative char other than EOF, hence the cast to unsigned char.
  summary[0] = static_cast<char>(toupper(static_cast<unsigned char>(summary[0])));
  out += summary + ".\n\n" + wrap(command.description, 0);
  if (!command.options.empty()) out += "\nOptions:\n" + term_list(command.options);
  if (!command.examples.empty()) {
    out += "\nExamples:\n";
    for (const ExampleDef &example : command.examples)
      out += std::string("  ") + example.command + "\n" + wrap(example.explanation, 6);
  }
  out += "\nGlobal options (--root, --server, --json, ...): 'certset --help'.\n";
  return out;
}

}  // namespace certset
