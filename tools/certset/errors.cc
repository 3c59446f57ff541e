#include "errors.h"

#include <cstdio>

#include "recorded_error.h"

namespace certset {

void print_error(const char *command, const std::string &message, int code) {
  if (command == nullptr) {
    std::fprintf(stderr, "certset: %s (code %d)\n", message.c_str(), code);
  } else {
    std::fprintf(stderr, "certset: %s: %s (code %d)\n", command, message.c_str(), code);
  }
}

int usage_error(const UsageError &error) {
  print_error(error.command ? error.command->name : nullptr, error.message, kCodeBadArgument);
  if (error.command != nullptr) {
    std::fprintf(stderr, "Try 'certset help %s'.\n", error.command->name);
  } else {
    std::fprintf(stderr, "Try 'certset --help'.\n");
  }
  return kUsage;
}

int usage_error(const Invocation &invocation, const std::string &message) {
  return usage_error(UsageError{message, invocation.command});
}

int tool_failure(const Invocation &invocation, int code, const std::string &message) {
  print_error(invocation.command_name(), message, code);
  return kFailure;
}

int library_failure(const Invocation &invocation, const std::string &fallback) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return tool_failure(invocation, kCodeFailed, fallback);
  return tool_failure(invocation, error.code, error.message);
}

int finish(const Invocation &invocation, int status) {
  const RecordedError error = recorded_error();
  if (error.code == 0) return status;
  return tool_failure(invocation, error.code, error.message);
}

}  // namespace certset
