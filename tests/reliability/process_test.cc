// Processes that die in the middle of a commit, and many processes that
// commit at once: the set file always holds a state that some commit wrote,
// no commit is lost, and a dead holder never leaves the lock behind.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cert_util.h"
#include "host_fixture.h"
#include "program_argv.h"
#include "registry_text.h"
#include "rozeduzari.h"
#include "run_counts.h"

namespace reliability {
namespace {

const char kProperties[] =
    "[c0]\ntype=cert\n[c1]\ntype=cert\n[c2]\ntype=cert\n"
    "[c3]\ntype=cert\n[c4]\ntype=cert\n[c5]\ntype=cert\n"
    "[a0]\ntype=ca\n[a1]\ntype=ca\n[a2]\ntype=ca\n[a3]\ntype=ca\n"
    "[t0]\ntype=trusted\n[t1]\ntype=trusted\n[t2]\ntype=trusted\n";

const char kLockTimeout[] = "VEVARODEROV_LOCK_TIMEOUT_MS";

// Starts the worker with the given arguments; the descriptors named keep
// open across exec (all others are close-on-exec).
pid_t start_worker(std::vector<std::string> args, std::vector<int> kept) {
  testing_support::ProgramArgv argv(COMMIT_WORKER);
  for (const std::string &arg : args) argv.add(arg.c_str());
  char **words = argv.get();
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : kept) fcntl(fd, F_SETFD, 0);
    execv(words[0], words);
    _exit(127);
  }
  return pid;
}

// Lines of a log that a killed writer may have cut: the last one counts only
// when it is complete.
std::vector<std::pair<char, std::string>> read_log(const std::string &path) {
  std::vector<std::pair<char, std::string>> entries;
  std::string text = testing_support::read_file(path);
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    char *state = g_strcompress(line.c_str() + 2);
    entries.emplace_back(line[0], state);
    g_free(state);
  }
  return entries;
}

bool readable_within(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// True when a new process can take the lock without waiting.
bool lock_is_free() {
  setenv(kLockTimeout, "0", 1);
  int handle = -1;
  bool taken = cert_util_lock(&handle, cert_util_get_cert_set_conf_full()) == 0;
  if (taken) cert_util_unlock(handle);
  unsetenv(kLockTimeout);
  return taken;
}

// Temporary files that a writer killed inside g_file_set_contents left.
int leftover_temp_files(const std::string &dir) {
  int count = 0;
  if (GDir *d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(d))
      if (g_str_has_prefix(name, "cert_set.conf.") && !g_str_has_suffix(name, ".lock")) ++count;
    g_dir_close(d);
  }
  return count;
}

// Registered sets whose directory lacks one of their ids or holds another
// (the test's ids encode as themselves). A kill between the enabling and the
// save of a commit leaves these behind; nothing undoes them.
int directories_out_of_step(const std::string &root) {
  int count = 0;
  char **names = cert_set_names();
  for (char **name = names; *name != nullptr; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    std::set<std::string> ids;
    for (char **list : {set->cert, set->ca, set->trusted})
      for (char **id = list; id != nullptr && *id != nullptr; ++id) ids.insert(*id);
    if (testing_support::entries_of(root + set->path) != ids) ++count;
  }
  g_strfreev(names);
  return count;
}

class ProcessTest : public testing_support::HostTest {
 protected:
  void TearDown() override {
    unsetenv(kLockTimeout);
    HostTest::TearDown();
  }

  std::string file_text() const {
    std::optional<SetLines> sets = set_file_sets(set_file_path());
    return sets ? to_text(*sets) : "<does not load>";
  }
};

// A worker commits creations, edits and deletions in a loop and is killed at
// a random moment, again and again, each new worker going on from what the
// last one left. The file holds the last state the worker logged as
// committed, or the one it was committing.
TEST_F(ProcessTest, KilledCommitterLeavesACommittedState) {
  const int kills = run_count("ROZEDUZARI_CRASH_KILLS", 200, 30);
  write_properties(kProperties);
  write_set_file(testing_support::kSetFileWithoutSets);
  const std::string log_path = base() + "/commits.log";
  std::mt19937 rng(20240611);
  // An emulated worker needs longer to reach its commits.
  const int slowest = emulated_run() ? 200 : 20;
  const int max_delay_ms = run_count("ROZEDUZARI_CRASH_MAX_DELAY_MS", slowest, slowest);
  std::uniform_int_distribution<int> delay_us(0, max_delay_ms * 1000);

  std::string state = file_text();
  int commits = 0;
  int mid_commit = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t pid = start_worker(
        {"loop", std::to_string(k + 1), std::to_string(log_fd), std::to_string(ready[1])},
        {log_fd, ready[1]});
    ASSERT_GT(pid, 0);
    close(log_fd);
    close(ready[1]);
    char byte;
    const bool opened = readable_within(ready[0], 30000) && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (opened) g_usleep(delay_us(rng));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(opened) << "the worker did not open the registry";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the worker ended by itself, status " << status;

    std::string committed = state;
    std::string pending;
    for (const auto &[kind, logged] : read_log(log_path)) {
      if (kind == 'T') {
        pending = logged;
      } else {
        committed = logged;
        pending.clear();
        ++commits;
      }
    }
    const std::string now = file_text();
    const bool held_pending = !pending.empty() && now == pending && now != committed;
    EXPECT_TRUE(now == committed || held_pending) << "the set file holds:\n"
                                                  << now << "last committed:\n"
                                                  << committed << "in flight:\n"
                                                  << pending;
    if (held_pending) ++mid_commit;
    EXPECT_TRUE(lock_is_free());
    state = now;
    if (HasFailure()) break;
  }

  // The library reads the file as the test does. A save that goes through
  // keeps the temp files that the killed ones left: a name cannot tell them
  // from a person's copies ('certset repair' removes them).
  const int temp_files = leftover_temp_files(base());
  ASSERT_EQ(cert_set_init_server(0), 0);
  EXPECT_EQ(registry_text(), state);
  const int stale_dirs = directories_out_of_step(cert_root());
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 0);
  EXPECT_EQ(leftover_temp_files(base()), temp_files);
  cert_set_destroy();
  EXPECT_EQ(file_text(), state);

  std::cout << "crash test: " << kills << " kills survived, " << commits << " commits logged, "
            << mid_commit << " kills after a commit's rename and before its log line, "
            << temp_files << " temporary files left by killed writes, " << stale_dirs
            << " set directories out of step with their set" << std::endl;
  RecordProperty("kills", kills);
  RecordProperty("commits", commits);
}

// Every process opens the registry, changes its own two sets and commits,
// many times, all processes at once. Each checks at every open that its
// last commit is there; at the end every set holds its last lists, and no
// two sets made at once share a path.
TEST_F(ProcessTest, ConcurrentCommitsLoseNoUpdate) {
  const int processes = run_count("ROZEDUZARI_CONCURRENT_PROCESSES", 16, 4);
  const int commits = run_count("ROZEDUZARI_CONCURRENT_COMMITS", 20, 5);
  write_properties(kProperties);
  write_set_file("[keep]\npath=app/server/web/0\ncert=c0;\nuid=0\n");
  const std::string kept_before = file_text();
  // A process waits for the lock for as long as it must.
  setenv(kLockTimeout, "60000", 1);

  int barrier[2];
  ASSERT_EQ(pipe2(barrier, O_CLOEXEC), 0);
  std::vector<pid_t> workers;
  for (int i = 0; i < processes; ++i) {
    pid_t pid = start_worker({"cycles", std::to_string(i), std::to_string(commits),
                              std::to_string(barrier[0]), base() + "/expect-" + std::to_string(i)},
                             {barrier[0]});
    ASSERT_GT(pid, 0);
    workers.push_back(pid);
  }
  close(barrier[0]);
  close(barrier[1]);  // all start now
  for (pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  unsetenv(kLockTimeout);

  std::optional<SetLines> file = set_file_sets(set_file_path());
  ASSERT_TRUE(file) << "the set file does not load";
  EXPECT_EQ(file->size(), static_cast<size_t>(2 * processes + 1));
  SetLines kept = {{"keep", (*file)["keep"]}};
  EXPECT_EQ(to_text(kept), kept_before);
  for (int i = 0; i < processes; ++i) {
    SetLines own;
    for (const char *suffix : {"a", "b"}) {
      std::string name = "w" + std::to_string(i) + suffix;
      if (file->count(name)) own[name] = (*file)[name];
    }
    EXPECT_EQ(to_text(own), testing_support::read_file(base() + "/expect-" + std::to_string(i)))
        << "process " << i;
  }

  ASSERT_EQ(cert_set_init_server(0), 0);
  std::set<std::string> paths;
  char **names = cert_set_names();
  for (char **name = names; *name != nullptr; ++name)
    paths.insert(cert_set_get_path(cert_set_lookup(*name)));
  g_strfreev(names);
  EXPECT_EQ(paths.size(), static_cast<size_t>(2 * processes + 1));
  cert_set_destroy();

  std::cout << "concurrency test: " << processes << " processes x " << commits
            << " commits, no lost update" << std::endl;
  RecordProperty("processes", processes);
  RecordProperty("commits_per_process", commits);
}

}  // namespace
}  // namespace reliability
