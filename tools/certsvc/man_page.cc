// Writes certsvc's man page (troff) from the same option table as its --help.
#include <cstdio>
#include <string>

#include "man_roff.h"
#include "options.h"

namespace {

using man_roff::paragraphs;
using man_roff::roff;
using man_roff::upper;

// Builds the page in memory. raw only gives the option table somewhere to point; nothing is parsed
// into it.
std::string man_page() {
  certsvc::RawOptions raw;
  std::string out =
      ".TH CERTSVC 8 \"\" \"certsvc " CERTSVC_VERSION "\" \"System Administration\"\n";
  out += ".SH NAME\ncertsvc \\- the host certificate service\n";
  out += ".SH SYNOPSIS\n.B certsvc\n" + roff(certsvc::kSynopsis) + "\n";
  out += ".SH DESCRIPTION\n" + paragraphs(certsvc::kDescription);
  out += ".SH OPTIONS\n";
  for (const GOptionEntry &entry : certsvc::option_table(&raw)) {
    // The table ends with an entry whose long name is null.
    if (entry.long_name == nullptr) break;
    const std::string name = std::string("--") + entry.long_name;
    if (entry.arg_description != nullptr) {
      // .TP takes the next line as the tag and the text after it as the indented body. .BI sets
      // the name bold and the argument italic.
      out += ".TP\n.BI \"" + roff(name) + " \" \"" + roff(entry.arg_description) + "\"\n";
    } else {
      out += ".TP\n.B \"" + roff(name) + "\"\n";
    }
    // The table's descriptions have no final full stop, so it is added here.
    out += paragraphs(std::string(entry.description) + ".");
  }
  for (const certsvc::ManSection &section : certsvc::man_sections())
    out += ".SH \"" + upper(section.title) + "\"\n" + paragraphs(section.text);
  out += ".SH \"SEE ALSO\"\n.BR certset (1)\n";
  return out;
}

}  // namespace

int main() {
  const std::string page = man_page();
  std::fwrite(page.data(), 1, page.size(), stdout);
  // Buffered output may fail only when flushed, and the exit status has to tell.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
