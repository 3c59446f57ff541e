// The hooks of hooks.d, run before certset exits after a command that
// changed what a set delivers (create, set, delete, add-ca, remove-ca,
// repair, apply: a command that changes the registry and changed an entry,
// or made a set), unless --no-hooks: told of the entries that the command's
// records say were made or taken away (its own in server mode, the
// service's for its requests in client mode). A hook's end goes to standard
// error when it failed and to the audit log, and never changes the exit
// status.
#ifndef CERTSET_COMMAND_HOOKS_H
#define CERTSET_COMMAND_HOOKS_H

#include <string>

#include "command_audit.h"
#include "command_line.h"

namespace certset {

class CommandHooks {
 public:
  // Before the command runs: notes where the log ends, for the records that
  // the service writes for this process in client mode.
  explicit CommandHooks(const Invocation &invocation);

  // After the command's record: runs the hooks, when it changed anything.
  void run(const CommandAudit &audit, int status) const;

 private:
  const Invocation &invocation_;
  bool wanted_ = false;
  std::string base_;
  long long start_seq_ = 0;
};

}  // namespace certset

#endif
