/*
 * Finds work that a stopped process left open, by two separate routes. The audit log is replayed
 * into a map from pid to changes, where a command record wipes the entry of its pid, so what
 * remains at the end was not closed. The service's journal is judged by its size and by whether
 * its lock can be had; the check and the emptying share one way of opening it.
 */
#include "interrupted_commit.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "audit_files.h"
#include "audit_line.h"
#include "cert_util.h"
#include "service_journal.h"

namespace certset {

namespace {

std::string journal_path() { return service_journal_path(); }

// The journal open, when it is a regular file with something in it and no
// process holds its lock (certsvc holds it while it runs); -1 otherwise.
int open_unheld_journal() {
  // The checks below use this descriptor, so the file examined is the one locked, even if the name
  // changes meanwhile. The lock lasts until the caller closes it.
  const int fd = open(journal_path().c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<InterruptedCommit> interrupted_commits() {
  std::map<long long, InterruptedCommit> open;
  const std::string path = audit::settings_from_environment("certset").path;
  std::string error;
  audit::read_log(
      path, [&] { open.clear(); }, [](const audit::LogFile &) {},
      [&](std::string_view line, bool) {
        const auto record = audit::Record::parse(line);
        if (!record) return;
        const std::string *source = record->text("source");
        const std::string *event = record->text("event");
        const auto pid = record->number("pid");
        if (source == nullptr || *source != "certset" || event == nullptr || !pid) return;
        // Closes the ops of this pid so far, and a reused pid starts afresh: op, op, command, op
        // leaves one commit with the last op's path alone.
        if (*event == "command") {
          open.erase(*pid);
          return;
        }
        if (*event != "op") return;
        InterruptedCommit &commit = open[*pid];
        if (commit.paths.empty()) {
          commit.pid = *pid;
          if (const std::string *command = record->text("command")) commit.command = *command;
          if (const std::string *time = record->text("time")) commit.time = *time;
        }
        if (auto set_path = record->bytes("path")) commit.paths.insert(*set_path);
      },
      &error);
  std::vector<InterruptedCommit> out;
  for (auto &[pid, commit] : open) out.push_back(std::move(commit));
  return out;
}

bool service_journal_pending() {
  const int fd = open_unheld_journal();
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool empty_service_journal(std::string *error) {
  const int fd = open_unheld_journal();
  if (fd < 0) {
    *error = "certsvc holds its journal " + journal_path() + ", or it is empty";
    return false;
  }
  // fsync() runs only if ftruncate() worked, so errno is that of the call that failed; it is read
  // before close() can change it.
  const bool done = ftruncate(fd, 0) == 0 && fsync(fd) == 0;
  if (!done) *error = "cannot empty " + journal_path() + ": " + g_strerror(errno);
  close(fd);
  return done;
}

}  // namespace certset
