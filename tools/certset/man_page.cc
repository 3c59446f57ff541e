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

// .TP takes the line after it as the tag and what follows as the indented body. .BI sets its
// arguments in bold and italic by turns, so the space after the name sits inside the first pair of
// quotes; outside, it would just separate the two.
std::string terms(const std::vector<OptionDef> &entries) {
  std::string out;
  for (const OptionDef &entry : entries) {
    if (entry.value != nullptr) {
      out += ".TP\n.BI \"" + roff(entry.name) + " \" \"" + roff(entry.value) + "\"\n";
    } else {
      out += ".TP\n.B \"" + roff(entry.name) + "\"\n";
    }
    out += paragraphs(entry.help);
  }
  return out;
}

}  // namespace

// The date is the release's, from the source (the packaging's changelog),
// so that two builds of one source give the same page.
std::string man_page() {
  std::string out =
      ".TH CERTSET 1 \"" CERTSET_DATE "\" \"certset " CERTSET_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\ncertset \\- see and change the registry of certificate sets\n";
  out += ".SH SYNOPSIS\n.B certset\n" + roff(kToolSynopsis) + "\n";
  out += ".SH DESCRIPTION\n" + paragraphs(kToolDescription);
  out += ".SH COMMANDS\n";
  for (const CommandDef &command : command_table()) {
    out += ".SS \"" + roff(command.name) + " " + roff(command.arguments) + "\"\n";
    out += paragraphs(command.description);
    if (!command.options.empty()) out += terms(command.options);
    for (const ExampleDef &example : command.examples) {
      // Between .nf and .fi lines are not refilled. The \& prints nothing but keeps a dot or
      // apostrophe at the start of the line from being read as a request.
      out += ".PP\n.nf\n.RS\n\\&" + roff(example.command) + "\n.RE\n.fi\n";
      out += ".RS\n" + paragraphs(example.explanation) + ".RE\n";
    }
  }
  out += ".SH OPTIONS\nGlobal options; each command's own options are listed with it.\n" +
         terms(global_options());
  // man_only is not looked at, so sections that the plain help leaves out appear here.
  for (const HelpSection &section : tool_sections()) {
    out += ".SH \"" + upper(section.title) + "\"\n";
    if (*section.text != '\0') out += paragraphs(section.text);
    if (*section.verbatim != '\0') {
      out += ".PP\n.nf\n.RS\n";
      const std::string lines = section.verbatim;
      // Goes line by line because each needs its own \&. "a\nb" and "a\nb\n" both give two lines,
      // and an empty line stays as a bare \&.
      for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        out += "\\&" + roff(lines.substr(start, end - start)) + "\n";
        start = end + 1;
      }
      out += ".RE\n.fi\n";
    }
    out += terms(section.entries);
  }
  out += ".SH \"SEE ALSO\"\n.BR certsvc (8)\n";
  return out;
}

}  // namespace certset

int main() {
  const std::string page = certset::man_page();
  std::fwrite(page.data(), 1, page.size(), stdout);
  // Pushes out what is still buffered, so that a write failing at this point gives exit status 1
  // instead of passing unnoticed at exit.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
