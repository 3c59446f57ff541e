#include "hook_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "glib_source.h"

namespace hooks {

using certsvc::attach_source;
using certsvc::SourcePtr;

namespace {

// In the child, before the hook starts: a group of its own, so that a hook
// that runs past its time is killed with every process it started.
void new_process_group(gpointer) { setpgid(0, 0); }

void close_fd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool Ending::ok() const {
  return started && !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

int Ending::status() const {
  if (!started) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::string Ending::status_text() const {
  if (!started) return "not started: " + error;
  if (timed_out) return "killed after the time limit";
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "ended with wait status " + std::to_string(wait_status);
}

// One hook's process, from its start to its end.
class Run {
 public:
  Run(Runner *runner, const Hook &hook) : runner_(runner), hook_(hook) { ending_.name = hook.name; }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      // Reaped here: nothing would watch for it any more.
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    exit_source_.reset();
    input_source_.reset();
    output_source_.reset();
    timer_.reset();
    close_fd(input_fd_);
    close_fd(output_fd_);
    if (pid_ > 0) g_spawn_close_pid(pid_);
  }

  // false (with ending() saying why) when the hook could not be started.
  bool start() {
    int input[2];
    int output[2];
    GError *error = nullptr;
    if (!g_unix_open_pipe(input, FD_CLOEXEC, &error)) return failed(error);
    if (!g_unix_open_pipe(output, FD_CLOEXEC, &error)) {
      close(input[0]);
      close(input[1]);
      return failed(error);
    }
    const char *argv[] = {hook_.path.c_str(), nullptr};
    std::vector<const char *> envp;
    for (const std::string &variable : runner_->environment_) envp.push_back(variable.c_str());
    envp.push_back(nullptr);
    started_us_ = g_get_monotonic_time();
    // Without G_SPAWN_LEAVE_DESCRIPTORS_OPEN every descriptor but 0-2 is
    // closed in the child.
    const gboolean spawned = g_spawn_async_with_pipes_and_fds(
        "/", argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, new_process_group, nullptr, input[0],
        output[1], output[1], nullptr, nullptr, 0, &pid_, nullptr, nullptr, nullptr, &error);
    close(input[0]);
    close(output[1]);
    input_fd_ = input[1];
    output_fd_ = output[0];
    if (!spawned) {
      pid_ = 0;
      close_fd(input_fd_);
      close_fd(output_fd_);
      return failed(error);
    }
    ending_.started = true;
    g_unix_set_fd_nonblocking(input_fd_, TRUE, nullptr);
    g_unix_set_fd_nonblocking(output_fd_, TRUE, nullptr);
    exit_source_ =
        attach_source(g_child_watch_source_new(pid_), runner_->context_,
                      reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_exit)), this);
    output_source_ = attach_source(g_unix_fd_source_new(output_fd_, G_IO_IN), runner_->context_,
                                   G_SOURCE_FUNC(on_output), this);
    if (runner_->input_.empty()) {
      close_fd(input_fd_);
    } else {
      input_source_ = attach_source(g_unix_fd_source_new(input_fd_, G_IO_OUT), runner_->context_,
                                    G_SOURCE_FUNC(on_input), this);
    }
    if (runner_->timeout_ms_ > 0)
      timer_ = attach_source(g_timeout_source_new(static_cast<guint>(runner_->timeout_ms_)),
                             runner_->context_, on_time_up, this);
    return true;
  }

  const Ending &ending() const { return ending_; }

 private:
  bool failed(GError *error) {
    ending_.error = error ? error->message : "unknown error";
    g_clear_error(&error);
    return false;
  }

  static void on_exit(GPid, gint status, gpointer data) {
    Run *run = static_cast<Run *>(data);
    run->exited_ = true;
    run->ending_.wait_status = status;
    run->ending_.run_us = g_get_monotonic_time() - run->started_us_;
    run->timer_.reset();
    run->input_source_.reset();
    close_fd(run->input_fd_);
    // What it wrote before it ended is in the pipe: taken now. A process
    // that it left behind may hold the pipe open; that is not waited for.
    if (run->output_fd_ >= 0) run->read_output();
    run->output_source_.reset();
    close_fd(run->output_fd_);
    if (!run->pending_.empty()) run->emit(run->pending_);
    run->pending_.clear();
    run->runner_->report_.ended(run->ending_);
    run->runner_->next();
  }

  static gboolean on_output(gint, GIOCondition, gpointer data) {
    Run *run = static_cast<Run *>(data);
    if (!run->read_output()) {
      run->output_source_.reset();
      close_fd(run->output_fd_);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_input(gint, GIOCondition, gpointer data) {
    Run *run = static_cast<Run *>(data);
    const std::string &input = run->runner_->input_;
    const ssize_t n =
        write(run->input_fd_, input.data() + run->written_, input.size() - run->written_);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // Done, or the hook closed its input without reading it all: either
    // way it has had what it takes.
    if (n > 0) run->written_ += static_cast<size_t>(n);
    if (n > 0 && run->written_ < input.size()) return G_SOURCE_CONTINUE;
    close_fd(run->input_fd_);
    run->input_source_.reset();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_time_up(gpointer data) {
    Run *run = static_cast<Run *>(data);
    run->ending_.timed_out = true;
    kill(-run->pid_, SIGKILL);
    kill(run->pid_, SIGKILL);
    run->timer_.reset();
    return G_SOURCE_REMOVE;
  }

  // Reads what there is; false at the end of the output or on an error.
  bool read_output() {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = read(output_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      take(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  void take(std::string_view bytes) {
    if (dropping_) return;
    if (taken_ + bytes.size() > kMaxOutputBytes) {
      bytes = bytes.substr(0, kMaxOutputBytes - taken_);
      dropping_ = true;
    }
    taken_ += bytes.size();
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\n') continue;
      pending_.append(bytes.substr(start, i - start));
      emit(pending_);
      pending_.clear();
      start = i + 1;
    }
    pending_.append(bytes.substr(start));
    while (pending_.size() >= kMaxLineBytes) {
      emit(std::string_view(pending_).substr(0, kMaxLineBytes));
      pending_.erase(0, kMaxLineBytes);
    }
    if (dropping_) {
      if (!pending_.empty()) emit(pending_);
      pending_.clear();
      emit("(more output not logged: past " + std::to_string(kMaxOutputBytes) + " bytes)");
    }
  }

  void emit(std::string_view line) { runner_->report_.output(hook_.name, line); }

  Runner *runner_;
  Hook hook_;
  Ending ending_;
  GPid pid_ = 0;
  bool exited_ = false;
  gint64 started_us_ = 0;
  int input_fd_ = -1;
  int output_fd_ = -1;
  size_t written_ = 0;
  std::string pending_;  // the output's last line, not yet ended
  size_t taken_ = 0;
  bool dropping_ = false;
  SourcePtr exit_source_;
  SourcePtr input_source_;
  SourcePtr output_source_;
  SourcePtr timer_;
};

Runner::Runner(GMainContext *context, std::vector<Hook> hooks, const Event &event, int timeout_ms,
               RunReport report, std::function<void()> done)
    : context_(context),
      hooks_(std::move(hooks)),
      input_(input_of(event)),
      environment_(environment_of(event)),
      timeout_ms_(timeout_ms),
      report_(std::move(report)),
      done_(std::move(done)) {}

Runner::~Runner() {
  run_.reset();
  if (next_source_ != nullptr) {
    g_source_destroy(next_source_);
    g_source_unref(next_source_);
  }
}

void Runner::start() { next(); }

// The next hook starts from a callback of its own, so that the one that
// ended is freed outside its own callbacks and done() is never called from
// within start().
void Runner::next() {
  if (next_source_ != nullptr) return;
  next_source_ = g_idle_source_new();
  g_source_set_callback(next_source_, on_next, this, nullptr);
  g_source_attach(next_source_, context_);
}

gboolean Runner::on_next(gpointer self) {
  Runner *runner = static_cast<Runner *>(self);
  g_source_unref(runner->next_source_);
  runner->next_source_ = nullptr;
  runner->run_.reset();
  while (runner->index_ < runner->hooks_.size()) {
    runner->run_ = std::make_unique<Run>(runner, runner->hooks_[runner->index_++]);
    if (runner->run_->start()) return G_SOURCE_REMOVE;
    runner->report_.ended(runner->run_->ending());
    runner->run_.reset();
  }
  // done may free the runner, and with it done itself: it runs from a copy
  // of its own, and nothing of the runner is touched after.
  const std::function<void()> done = std::move(runner->done_);
  done();
  return G_SOURCE_REMOVE;
}

void run_to_end(const std::vector<Hook> &hooks, const Event &event, int timeout_ms,
                const RunReport &report) {
  if (hooks.empty()) return;
  // A hook that ends without reading all its input must not end this
  // process with SIGPIPE: the write fails with EPIPE instead.
  struct sigaction ignore = {};
  struct sigaction saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  GMainContext *context = g_main_context_new();
  bool done = false;
  {
    Runner runner(context, hooks, event, timeout_ms, report, [&done] { done = true; });
    runner.start();
    while (!done) g_main_context_iteration(context, TRUE);
  }
  g_main_context_unref(context);
  sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace hooks
