// What certset keeps in the audit log: each command that changes the
// registry, with its arguments and outcome, and in server mode each enable
// and disable that the process made on the way, with its own uid and pid.
// In client mode the certificate service records the enables and disables
// it made for the command.
#ifndef CERTSET_COMMAND_AUDIT_H
#define CERTSET_COMMAND_AUDIT_H

#include <optional>
#include <string>
#include <vector>

#include "audit_log.h"
#include "command_line.h"

namespace certset {

class CommandAudit {
 public:
  // Starts watching the process's enables and disables when the command is
  // one that is recorded; argv is the whole command line.
  CommandAudit(const Invocation &invocation, int argc, char **argv);
  ~CommandAudit();
  CommandAudit(const CommandAudit &) = delete;
  CommandAudit &operator=(const CommandAudit &) = delete;

  // Records what was seen and the command's outcome; returns status.
  int finish(int status);

  // For a command recorded per set: the record of one set it changed, or
  // failed to change (error not empty), written at once.
  void record_set(const std::string &name, const std::string &path, int status,
                  const std::string &error);
  // The seqs of the first enable or disable that this process recorded and
  // of the command's own record; 0 for none.
  long long first_op_seq() const { return first_op_seq_; }
  long long command_seq() const { return command_seq_; }

 private:
  static void on_call(int enable, const char *id, const char *path, int result, void *self);
  void write_record(const std::optional<std::string> &set, const std::optional<std::string> &path,
                    int status, const std::optional<std::string> &error);

  const Invocation &invocation_;
  bool recorded_;
  std::vector<std::string> words_;
  std::optional<audit::Log> log_;
  size_t sets_recorded_ = 0;
  long long first_op_seq_ = 0;
  long long command_seq_ = 0;
};

// The command's audit, for a command that records each set: nullptr when
// the run is not recorded (a dry run, no such command).
CommandAudit *current_audit();

// What a command tells its record beyond its arguments: the path of the set
// it made or deleted, and the error it printed.
void note_set_path(const std::string &path);
void note_error(const std::string &message);
// A text field that every record of the command carries ("file_sha256").
void note_field(const std::string &key, const std::string &value);
// The path noted, if any.
const std::optional<std::string> &noted_set_path();

}  // namespace certset

#endif
