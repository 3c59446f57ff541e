// The writer of the audit log: JSON Lines appended with O_APPEND under a
// lock beside the log (PATH.lock), so that writers in several processes
// never interleave and each line chains to the one before it, whoever wrote
// that one. Each append is one step: the lines of one request or command,
// one write, one sync, then the system log.
#ifndef AUDIT_AUDIT_LOG_H
#define AUDIT_AUDIT_LOG_H

#include <string>
#include <vector>

#include "audit_entry.h"
#include "audit_files.h"

namespace audit {

class Log {
 public:
  explicit Log(Settings settings) : settings_(std::move(settings)) {}

  enum class Sync { kNow, kLater };

  // Appends one line per entry and syncs them (kLater: leaves them to the
  // next append that syncs, which syncs them too: the file is one). On
  // failure the reason is logged at warning level (GLib's log and the
  // system log) and returned in error; a line that a failed write cut short
  // is closed by the next append.
  bool append(const std::vector<Entry> &entries, std::string *error = nullptr,
              Sync sync = Sync::kNow);

  const Settings &settings() const { return settings_; }
  // The seq of the last record that this writer appended; 0 before its
  // first append. The records of one append have the seqs up to it.
  long long last_seq() const { return last_seq_; }

 private:
  Settings settings_;
  long long last_seq_ = 0;
};

}  // namespace audit

#endif
