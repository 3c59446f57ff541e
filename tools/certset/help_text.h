// certset's help as plain text, from the command table.
#ifndef CERTSET_HELP_TEXT_H
#define CERTSET_HELP_TEXT_H

#include <string>

#include "command_table.h"

namespace certset {

std::string tool_help();
// The one-line summary, with "(server mode)" for a command that needs it.
std::string summary_of(const CommandDef &command);
std::string command_help(const CommandDef &command);

}  // namespace certset

#endif
