#include "hook_queue.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "audit_entry.h"
#include "audit_files.h"
#include "audit_trail.h"
#include "cert_util.h"
#include "change_log.h"
#include "hook_dir.h"
#include "hook_record.h"

namespace certsvc {

HookSettings hook_settings_from_environment(int timeout_ms, bool verbose, const AuditTrail *trail) {
  HookSettings settings;
  settings.set_file = cert_util_get_cert_set_conf_full();
  char *base = g_path_get_dirname(settings.set_file.c_str());
  settings.base = base;
  g_free(base);
  // The same owner as the log's: the service's user, or the user whose own
  // registry this is.
  const audit::Settings audit =
      trail ? trail->settings() : audit::settings_from_environment("certsvc");
  settings.owner = audit.owner;
  settings.timeout_ms = timeout_ms;
  settings.verbose = verbose;
  settings.trail = trail;
  if (trail) settings.audit = audit;
  return settings;
}

HookQueue::HookQueue(GMainContext *context, HookSettings settings)
    : context_(context), settings_(std::move(settings)) {
  if (settings_.audit) log_.emplace(*settings_.audit);
}

HookQueue::~HookQueue() {
  if (timer_ != nullptr) {
    g_source_destroy(timer_);
    g_source_unref(timer_);
  }
}

void HookQueue::add_paths(Job &job, const Outcome &outcome) const {
  for (const OpResult &op : outcome.ops) {
    if (!op.changed) continue;
    std::string path(op.path);
    if (job.path_set.insert(path).second) job.paths.push_back(std::move(path));
  }
}

void HookQueue::changed(const Outcome &outcome) {
  if (!outcome.applied()) return;
  Job job;
  add_paths(job, outcome);
  if (job.paths.empty()) return;
  if (settings_.trail) {
    const AuditTrail::Seqs seqs = settings_.trail->last_recorded();
    job.first_seq = seqs.first;
    job.last_seq = seqs.last;
  }
  job.requests = 1;
  last_change_us_ = g_get_monotonic_time();
  job.queued_us = last_change_us_;
  if (waiting_.size() < settings_.max_waiting) {
    waiting_.push_back(std::move(job));
    folding_ = false;
  } else {
    // The last job's span of the log then reaches over this request too:
    // what lies between is the service's own records, every one of them of
    // a request folded in here, so that each change still reaches the
    // hooks once and in order.
    Job &last = waiting_.back();
    if (!folding_) {
      std::fprintf(stderr,
                   "certsvc: hooks: %zu changes wait, the most that are kept apart: later ones "
                   "are folded into the last, which names each set path once\n",
                   waiting_.size());
      folding_ = true;
    }
    for (std::string &path : job.paths)
      if (last.path_set.insert(path).second) last.paths.push_back(std::move(path));
    if (job.last_seq != 0) {
      if (last.first_seq == 0) last.first_seq = job.first_seq;
      last.last_seq = job.last_seq;
    }
    ++last.requests;
  }
  schedule();
}

void HookQueue::schedule() {
  if (runner_ || waiting_.empty()) return;
  const gint64 now = g_get_monotonic_time();
  const gint64 quiet_at = last_change_us_ + gint64{settings_.quiet_ms} * 1000;
  // While changes keep coming, hooks start at most once a longest wait.
  const gint64 due_at = std::max(waiting_.front().queued_us, last_started_us_) +
                        gint64{settings_.longest_wait_ms} * 1000;
  const gint64 start_at = std::min(quiet_at, due_at);
  if (now >= start_at) {
    start_next();
    return;
  }
  if (timer_ != nullptr) return;  // it looks again when it fires
  const gint64 wait_ms = (start_at - now + 999) / 1000;
  timer_ = g_timeout_source_new(static_cast<guint>(wait_ms));
  g_source_set_callback(timer_, &HookQueue::on_timer, this, nullptr);
  g_source_attach(timer_, context_);
}

gboolean HookQueue::on_timer(gpointer data) {
  auto *self = static_cast<HookQueue *>(data);
  g_source_unref(self->timer_);
  self->timer_ = nullptr;
  self->schedule();
  return G_SOURCE_REMOVE;
}

void HookQueue::warn(const std::string &line) { warnings_.push_back(line); }

void HookQueue::start_next() {
  while (!waiting_.empty()) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    // Looked for at each change, so that a hook put in place or taken away
    // counts from the next change on. A warning is said once, and again
    // only after the hooks have changed.
    warnings_.clear();
    std::vector<hooks::Hook> found = hooks::trusted_hooks(
        settings_.base, settings_.owner, [this](const std::string &line) { warn(line); });
    if (warnings_ != last_warnings_)
      for (const std::string &line : warnings_)
        std::fprintf(stderr, "certsvc: warning: %s\n", line.c_str());
    last_warnings_ = warnings_;
    if (found.empty()) continue;

    hooks::Event event;
    event.name = "request";
    event.base = settings_.base;
    event.paths = std::move(job.paths);
    event.seq = job.last_seq;
    if (settings_.trail && job.last_seq != 0) {
      std::string error;
      if (!hooks::changes_in_log(settings_.trail->settings().path, job.first_seq, job.last_seq,
                                 hooks::RecordSource{"certsvc", std::nullopt}, &event.changes,
                                 &error))
        std::fprintf(stderr, "certsvc: hooks: cannot read the change back from the audit log: %s\n",
                     error.c_str());
      hooks::name_sets(settings_.set_file, &event.changes);
    }
    running_seq_ = job.last_seq;
    hooks::RunReport report;
    report.output = [](const std::string &hook, std::string_view line) {
      std::fprintf(stderr, "certsvc: hook %s: %.*s\n", hook.c_str(), static_cast<int>(line.size()),
                   line.data());
    };
    report.ended = [this](const hooks::Ending &ending) { record_ending(ending, running_seq_); };
    runner_ = std::make_unique<hooks::Runner>(context_, std::move(found), event,
                                              settings_.timeout_ms, std::move(report), [this] {
                                                runner_.reset();
                                                schedule();
                                              });
    last_started_us_ = g_get_monotonic_time();
    runner_->start();
    return;
  }
}

void HookQueue::record_ending(const hooks::Ending &ending, long long seq) {
  const std::string line = hooks::ending_line(ending, seq, settings_.timeout_ms);
  if (!ending.ok())
    std::fprintf(stderr, "certsvc: hook %s\n", line.c_str());
  else if (settings_.verbose)
    std::fprintf(stdout, "certsvc: hook %s\n", line.c_str());
  // A hook that did its work is synced with the next record; one that
  // failed is on disk before the next hook starts.
  if (log_)
    log_->append({hooks::ending_entry("certsvc", ending, seq, settings_.timeout_ms)}, nullptr,
                 ending.ok() ? audit::Log::Sync::kLater : audit::Log::Sync::kNow);
}

}  // namespace certsvc
