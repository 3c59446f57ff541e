// Writes certset's man page (troff) from the same command table as its --help.
#include <cstdio>
#include <string>

#include "command_table.h"
#include "man_roff.h"

namespace certset {

namespace {

using man_roff::paragraphs;
using man_roff::roff;
using man_roff::upper;

// Each entry becomes a .TP item, whose next line is the tag and whose paragraphs are the indented
// body.
std::string terms(const std::vector<OptionDef> &entries) {
  std::string out;
  for (const OptionDef &entry : entries) {
    if (entry.value != nullptr) {
      // .BI sets its arguments in bold and italic by turns and joins them without a space, so the
      // space before the value is inside the first quoted argument.
      out += ".TP\n.BI \"" + roff(entry.name) + " \" \"" + roff(entry.value) + "\"\n";
    } else {
      out += ".TP\n.B \"" + roff(entry.name) + "\"\n";
    }
    out += paragraphs(entry.help);
  }
  return out;
}

}  // namespace

std::string man_page() {
  std::string out = ".TH CERTSET 1 \"\" \"certset " CERTSET_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\ncertset \\- see and change the registry of certificate sets\n";
  out += ".SH SYNOPSIS\n.B certset\n" + roff(kToolSynopsis) + "\n";
  out += ".SH DESCRIPTION\n" + paragraphs(kToolDescription);
  out += ".SH \"GLOBAL OPTIONS\"\n" + terms(global_options());
  out += ".SH COMMANDS\n";
  for (const CommandDef &command : command_table()) {
    out += ".SS \"" + roff(command.name) + " " + roff(command.arguments) + "\"\n";
    out += paragraphs(command.description);
    if (!command.options.empty()) out += terms(command.options);
    for (const ExampleDef &example : command.examples) {
      // .nf keeps the example's own line as it is, and \& in front stops a leading dot or
      // apostrophe from being read as a request.
      out += ".PP\n.nf\n.RS\n\\&" + roff(example.command) + "\n.RE\n.fi\n";
      out += ".RS\n" + paragraphs(example.explanation) + ".RE\n";
    }
  }
  // Unlike tool_help, this takes the man_only sections as well.
  for (const HelpSection &section : tool_sections())
    out += ".SH \"" + upper(section.title) + "\"\n" + terms(section.entries);
  return out;
}

}  // namespace certset

int main() {
  const std::string page = certset::man_page();
  std::fwrite(page.data(), 1, page.size(), stdout);
  // Buffered output may not be written until this flush, so its result decides the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
