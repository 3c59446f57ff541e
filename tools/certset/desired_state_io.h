// The registry as the desired state sees it, read through the library:
// every set with its lists, and the ids the properties file makes known.
#ifndef CERTSET_DESIRED_STATE_IO_H
#define CERTSET_DESIRED_STATE_IO_H

#include <optional>
#include <string>

#include "apply_plan.h"
#include "command_line.h"

namespace certset {

// The open registry; nullopt, with the reason in error, when the
// properties file does not read.
std::optional<RegistryState> registry_state(const Invocation &invocation, std::string &error);

}  // namespace certset

#endif
