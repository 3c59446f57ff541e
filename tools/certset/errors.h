// Errors on standard error, one line each: "certset: COMMAND: MESSAGE (code
// N)", and the exit status that goes with them.
#ifndef CERTSET_ERRORS_H
#define CERTSET_ERRORS_H

#include <string>

#include "command_line.h"

namespace certset {

// A command that answers a question follows grep and diff: kSuccess for yes
// (or the same), kNo for no (or differs); every failure, a usage error
// included, is kFailure, and a registry that stayed busy is kBusy.
enum ExitStatus { kSuccess = 0, kNo = 1, kFailure = 2, kUsage = 2, kBusy = 3 };

// certset's own codes, in the library's sense.
constexpr int kCodeFailed = 1;
constexpr int kCodeBadArgument = 13;

// command nullptr: no command known yet.
void print_error(const char *command, const std::string &message, int code);

// "certset: COMMAND: MESSAGE" for a usage error, which carries no library
// code.
void print_usage_line(const char *command, const std::string &message);

// A usage error, with a pointer to the help; returns kUsage.
int usage_error(const UsageError &error);
int usage_error(const Invocation &invocation, const std::string &message);

// certset's own refusal or failure; returns kFailure.
int tool_failure(const Invocation &invocation, int code, const std::string &message);

// "no certificate set named 'NAME'" (code 13), the one wording for a set
// that does not exist; returns kFailure.
int no_such_set(const Invocation &invocation, const std::string &name);

// A library call failed: prints the recorded error, or fallback (code 1)
// when none is recorded; returns kFailure.
int library_failure(const Invocation &invocation, const std::string &fallback);

// "certset: hint: TEXT" on standard error, after an error line; nothing for
// an empty text.
void print_hint(const std::string &text);

// A certset command line for a hint that names an id, in a form that a shell
// takes as it is: "certset add-ca corp-root", "certset add-ca 'Mail Root CA
// (G2)'" (quoted where the shell would split or expand it), or, for an id
// with bytes that do not print, "certset --encoded add-ca caf%E9".
std::string command_with_id(const std::string &words, const std::string &id);

// The socket of the certificate service: certsvc.sock in the base directory.
std::string service_socket_path();

// In client mode, when the service's socket is missing or refuses a
// connection, a hint that no service runs (true); nothing otherwise.
bool hint_if_no_service(const Invocation &invocation);

// library_failure() for a save of the set file that failed; when nothing
// was recorded, with what the base directory and the set file tell.
int save_failure(const Invocation &invocation, const std::string &fallback);

// save_failure() for a commit, with the hints about the service.
int commit_failure(const Invocation &invocation, const std::string &fallback);

// After a command that did its work: an error that the library recorded on
// the way (a directory it could not prepare, a file it could not chown) is
// printed and turns the status into kFailure.
int finish(const Invocation &invocation, int status);

}  // namespace certset

#endif
