// certset's help as plain text, from the command specs.
#ifndef CERTSET_HELP_TEXT_H
#define CERTSET_HELP_TEXT_H

#include <string>

#include "command_specs.h"

namespace certset {

std::string tool_help();
std::string command_help(const CommandSpec &command);

}  // namespace certset

#endif
