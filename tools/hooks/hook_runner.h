// Runs the hooks of one change, one after another in their order, without
// blocking the main loop that it runs on: each with its input, its clean
// environment and standard input, output and error as its only descriptors
// (any other of this process is closed in the child), in a process group of
// its own, and killed with that group when it has run for the time limit.
// Its output (standard output and error together) is handed on line by line.
#ifndef HOOKS_HOOK_RUNNER_H
#define HOOKS_HOOK_RUNNER_H

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hook_dir.h"
#include "hook_event.h"

namespace hooks {

// How one hook ended.
struct Ending {
  std::string name;
  bool started = false;
  std::string error;    // why it did not start
  int wait_status = 0;  // as waitpid gives it, once started
  bool timed_out = false;
  gint64 run_us = 0;

  bool ok() const;
  // "exit 0", "exit 3", "killed by signal 15", "killed after the time limit
  // of 30000 ms", "not started: ..."
  std::string status_text() const;
  // The exit status, or 128 plus the signal, or -1 when it did not start.
  int status() const;
};

struct RunReport {
  // A line of a hook's output, without its newline; a line longer than
  // kMaxLineBytes comes in pieces.
  std::function<void(const std::string &hook, std::string_view line)> output;
  std::function<void(const Ending &ending)> ended;
};

// How long a hook may run, unless told otherwise: certsvc's --hook-timeout
// and certset's limit.
constexpr int kDefaultTimeoutMs = 30000;

// A longer line is handed on in pieces of this size; past kMaxOutputBytes of
// one run, output is read and dropped, with one line that says so.
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxOutputBytes = 256 * 1024;

class Run;

// The hooks of one event, run in turn on context.
class Runner {
 public:
  // done is called once the last hook has ended (from the main loop, never
  // from within start()).
  Runner(GMainContext *context, std::vector<Hook> hooks, const Event &event, int timeout_ms,
         RunReport report, std::function<void()> done);
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;
  // A hook still running is killed with its group.
  ~Runner();

  void start();

 private:
  friend class Run;
  void next();
  static gboolean on_next(gpointer self);

  GMainContext *context_;
  std::vector<Hook> hooks_;
  size_t index_ = 0;
  std::string input_;
  std::vector<std::string> environment_;
  int timeout_ms_;
  RunReport report_;
  std::function<void()> done_;
  std::unique_ptr<Run> run_;
  GSource *next_source_ = nullptr;
};

// Runs every hook of event to its end on a main context of its own, for a
// program that exits after the change: returns when the last has ended.
void run_to_end(const std::vector<Hook> &hooks, const Event &event, int timeout_ms,
                const RunReport &report);

}  // namespace hooks

#endif
