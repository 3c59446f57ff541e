// The writer of the audit log: JSON Lines appended with O_APPEND under a
// lock beside the log (PATH.lock), so that writers in several processes
// never interleave and each line chains to the one before it, whoever wrote
// that one. Each append is one step: the lines of one request or command,
// one write, one sync, then the system log.
#ifndef AUDIT_AUDIT_LOG_H
#define AUDIT_AUDIT_LOG_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "audit_entry.h"
#include "audit_files.h"

namespace audit {

class Log {
 public:
  explicit Log(Settings settings);
  ~Log();
  Log(Log &&) noexcept;
  Log &operator=(Log &&) noexcept;

  enum class Sync { kNow, kLater };

  enum class Status {
    kRecorded,
    // The deadline came before the writers' lock did: nothing was written.
    kTooLate,
    kFailed,
  };
  // No deadline: the lock wait is bounded by the settings only.
  static constexpr int64_t kNoDeadline = INT64_MAX;

  // Appends one line per entry and syncs them (kLater: leaves them to the
  // next append that syncs, which syncs them too: the file is one). The
  // wait for the lock ends at deadline_us (CLOCK_MONOTONIC, microseconds,
  // as g_get_monotonic_time) or after the settings' lock timeout, whichever
  // comes first; a deadline already passed writes nothing. Once the lock is
  // held the append runs to its end: a caller whose deadline passed during
  // the write and sync checks the clock itself. On failure the reason is
  // logged at warning level (GLib's log and the system log) and returned in
  // error; a line that a failed write cut short is closed by the next
  // append.
  Status append(const std::vector<Entry> &entries, int64_t deadline_us,
                std::string *error = nullptr, Sync sync = Sync::kNow);
  bool append(const std::vector<Entry> &entries, std::string *error = nullptr,
              Sync sync = Sync::kNow) {
    return append(entries, kNoDeadline, error, sync) == Status::kRecorded;
  }

  const Settings &settings() const { return settings_; }
  // The seq of the last record that this writer appended; 0 before its
  // first append. The records of one append have the seqs up to it.
  long long last_seq() const { return last_seq_; }

 private:
  struct Files;

  Settings settings_;
  long long last_seq_ = 0;
  // Kept open from one append to the next, each checked against its name.
  std::unique_ptr<Files> files_;
};

}  // namespace audit

#endif
