// The service's hooks: run after a request is applied, recorded and
// answered, from the event loop and never on a request's path. Changes
// wait in order and run one at a time, each hook with a time limit; a
// hook's end goes to the service's log and the audit log, and nothing a
// hook does undoes a change. When too many changes wait, later ones are
// folded into the last that waits, which then tells of each set path once.
// A change's hooks start once no change has come for a short quiet time, or
// once the change has waited its longest (and the last hooks started as
// long ago): during a burst of requests the spawn of a hook and its read of
// the log would otherwise stand between each answer and the next request.
#ifndef ROZEDUZARI_CERTSVC_HOOK_QUEUE_H
#define ROZEDUZARI_CERTSVC_HOOK_QUEUE_H

#include <glib.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit_log.h"
#include "hook_runner.h"
#include "outcome.h"

namespace certsvc {

class AuditTrail;

struct HookSettings {
  std::string base;      // the registry's base directory, where hooks.d is
  std::string set_file;  // for the names of the sets that changed
  uid_t owner = 0;       // besides root, whose hooks are trusted
  int timeout_ms = hooks::kDefaultTimeoutMs;
  size_t max_waiting = 64;    // changes waiting before they are folded
  int quiet_ms = 20;          // no change for this long: the hooks start
  int longest_wait_ms = 250;  // ...or once the first change waiting is this old
  bool verbose = false;       // a line for every hook that ran, not only for failures
  // Where the requests' records went (their changes are read back from
  // there) and where each hook's end is recorded; nullptr: no audit log,
  // and hooks get the changed paths without the entries.
  const AuditTrail *trail = nullptr;
  std::optional<audit::Settings> audit;
};

// The settings of the registry that this process sees (its base directory
// from the host certificate utility).
HookSettings hook_settings_from_environment(int timeout_ms, bool verbose, const AuditTrail *trail);

class HookQueue {
 public:
  HookQueue(GMainContext *context, HookSettings settings);
  HookQueue(const HookQueue &) = delete;
  HookQueue &operator=(const HookQueue &) = delete;
  ~HookQueue();

  // After a request was answered: queues its change when it changed an
  // entry. Takes nothing but the seqs of its records and its set paths.
  void changed(const Outcome &outcome);

  size_t waiting() const { return waiting_.size(); }
  bool running() const { return runner_ != nullptr; }

 private:
  struct Job {
    long long first_seq = 0;
    long long last_seq = 0;
    std::vector<std::string> paths;
    std::unordered_set<std::string> path_set;
    size_t requests = 0;
    gint64 queued_us = 0;
  };

  void add_paths(Job &job, const Outcome &outcome) const;
  // Starts the next change's hooks when the service is quiet enough, or
  // arms the timer that looks again.
  void schedule();
  static gboolean on_timer(gpointer data);
  void start_next();
  void warn(const std::string &line);
  void record_ending(const hooks::Ending &ending, long long seq);

  GMainContext *context_;
  HookSettings settings_;
  std::optional<audit::Log> log_;
  std::deque<Job> waiting_;
  std::unique_ptr<hooks::Runner> runner_;
  long long running_seq_ = 0;
  gint64 last_change_us_ = 0;   // when the last change came
  gint64 last_started_us_ = 0;  // when the last hooks started
  GSource *timer_ = nullptr;
  bool folding_ = false;  // said that changes are being folded
  std::vector<std::string> last_warnings_, warnings_;
};

}  // namespace certsvc

#endif
