// Errors on standard error, one line each: "certset: COMMAND: MESSAGE (code
// N)", and the exit status that goes with them.
#ifndef CERTSET_ERRORS_H
#define CERTSET_ERRORS_H

#include <string>

#include "command_line.h"

namespace certset {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2, kBusy = 3 };

// certset's own codes, in the library's sense.
constexpr int kCodeFailed = 1;
constexpr int kCodeBadArgument = 13;

// command nullptr: no command known yet.
void print_error(const char *command, const std::string &message, int code);

// A usage error, with a pointer to the help; returns kUsage.
int usage_error(const UsageError &error);
int usage_error(const Invocation &invocation, const std::string &message);

// certset's own refusal or failure; returns kFailure.
int tool_failure(const Invocation &invocation, int code, const std::string &message);

// A library call failed: prints the recorded error, or fallback (code 1)
// when none is recorded; returns kFailure.
int library_failure(const Invocation &invocation, const std::string &fallback);

// "certset: hint: TEXT" on standard error, after an error line.
void print_hint(const std::string &text);

// The socket of the certificate service: certsvc.sock in the base directory.
std::string service_socket_path();

// In client mode, when the service's socket is missing or refuses a
// connection, a hint that no service runs; nothing otherwise.
void hint_if_no_service(const Invocation &invocation);

// library_failure() for a commit that failed, with that hint.
int commit_failure(const Invocation &invocation, const std::string &fallback);

// After a command that did its work: an error that the library recorded on
// the way (a directory it could not prepare, a file it could not chown) is
// printed and turns the status into kFailure.
int finish(const Invocation &invocation, int status);

}  // namespace certset

#endif
