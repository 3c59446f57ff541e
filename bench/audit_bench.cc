// What a durable commit through certsvc costs: the same commits in client
// mode against certsvc with its audit log and with --no-audit-log, beside a
// floor program that makes the same syncs on files of the same sizes, in
// alternating blocks so that all three see the same machine and the same
// file system. The log adds one append and one fdatasync per request (all
// the request's records go in one write), whatever the number of ops.
// --only runs the commits or the floor alone, for counting their system
// calls.
//
//   rozeduzari_audit_bench --certsvc PATH [--commits N] [--blocks B] [--only commit|floor]
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rozeduzari.h"

namespace {

// A server set of two trusted ids, committed with one of them or the other:
// two ops a commit.
const char kProperties[] = "[t1]\ntype=trusted\n[t2]\ntype=trusted\n";
// The set starts with t1 and the first commit picks t2, so even that one changes the list.
const char kSets[] = "[web]\npath=app/server/web/0\ntrusted=t1;\nuid=0\n";

// True once something accepts connections on the socket; the probe closes its connection with
// nothing sent.
bool listening(const std::string &socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  g_strlcpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// certsvc on its own base directory, its registry made first.
class Service {
 public:
  // The files and VEVARODEROV_BASE have to be in place before the fork, since the child inherits
  // the environment as it is at that moment.
  Service(const char *program, const std::string &root, bool audit) : base_(root) {
    g_mkdir_with_parents((base_ + "/certs/app/server/web/0").c_str(), 0755);
    g_file_set_contents((base_ + "/properties.conf").c_str(), kProperties, -1, nullptr);
    g_file_set_contents((base_ + "/cert_set.conf").c_str(), kSets, -1, nullptr);
    g_file_set_contents((base_ + "/certs/app/server/web/0/t1").c_str(), "", 0, nullptr);
    g_setenv("VEVARODEROV_BASE", base_.c_str(), TRUE);
    pid_ = fork();
    if (pid_ == 0) {
      // The kernel then sends certsvc SIGTERM if the benchmark ends without running the
      // destructor, as on exit(1) in commit.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      // dup2 leaves close-on-exec off for descriptor 2, so stderr stays on /dev/null across the
      // exec.
      dup2(null, 2);
      execl(program, program, "--foreground", audit ? "--audit-failure=refuse" : "--no-audit-log",
            static_cast<char *>(nullptr));
      // Reached only when execl fails; _exit leaves the parent's buffered stdio output unflushed
      // in this copy.
      _exit(127);
    }
    // At most 1,000 tries 10 ms apart, so the wait is bounded at about 10 seconds.
    for (int attempt = 0; attempt < 1000 && !listening(base_ + "/certsvc.sock"); ++attempt)
      g_usleep(10000);
  }
  ~Service() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  // The time of each of n commits, in microseconds.
  void commit(int n, std::vector<double> &samples) {
    // Both services share this process's environment, and the other one's base may be set, so each
    // call sets its own before cert_set_init.
    g_setenv("VEVARODEROV_BASE", base_.c_str(), TRUE);
    if (cert_set_init(0) != 0) {
      fprintf(stderr, "cannot open the registry in %s\n", base_.c_str());
      exit(1);
    }
    CertSet *set = cert_set_lookup("web");
    for (int i = 0; i < n; ++i) {
      // toggle_ is a member, so the alternation runs on across blocks: after 5 commits that ended
      // on t2, the next block starts with t1. A repeated id would leave nothing to change.
      char *ids[] = {const_cast<char *>(toggle_ ? "t1" : "t2"), nullptr};
      toggle_ = !toggle_;
      CertSet *before = cert_set_copy_set(set);
      cert_set_insert_trusted(set, ids);
      int updated = 0;
      // The clock starts after the copy and the list change, so a sample holds cert_set_write
      // alone.
      const gint64 start = g_get_monotonic_time();
      const int result = cert_set_write(before, set, &updated);
      samples.push_back(static_cast<double>(g_get_monotonic_time() - start));
      cert_set_destroy_set(before);
      if (result != 0 || updated != 1) {
        fprintf(stderr, "commit failed\n");
        exit(1);
      }
    }
    cert_set_destroy();
  }

 private:
  std::string base_;
  pid_t pid_;
  bool toggle_ = false;
};

// The least a durable commit of the same change costs: in one process, on
// files of the same sizes in a base directory of its own beside the
// services', the same file work and the same syncs in the same order as a
// commit through certsvc with its audit log: where the service keeps a
// journal, a plan written at the start of it and synced with fdatasync;
// the two entries made and removed in the set directory and that directory
// synced; one record of the log's size appended and synced with fdatasync
// (the journal then emptied, unsynced); the set file's bytes written to a
// temp file, synced, renamed over the set file, and the base directory
// synced.
class SyncFloor {
 public:
  SyncFloor(const std::string &root, size_t set_file_bytes, size_t record_bytes, bool journal)
      : base_(root), set_file_(set_file_bytes, 'x'), record_(record_bytes, 'r') {
    set_file_.back() = '\n';
    record_.back() = '\n';
    g_mkdir_with_parents((base_ + "/certs/app/server/web/0").c_str(), 0755);
    set_dir_ =
        open((base_ + "/certs/app/server/web/0").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    log_ = open((base_ + "/audit.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    write_all(openat(set_dir_, "t1", O_WRONLY | O_CREAT | O_CLOEXEC, 0644), "");
    if (journal)
      journal_ = open((base_ + "/certsvc.journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (set_dir_ < 0 || log_ < 0 || (journal && journal_ < 0)) {
      fprintf(stderr, "cannot make the floor's files in %s\n", base_.c_str());
      exit(1);
    }
  }
  ~SyncFloor() {
    close(set_dir_);
    close(log_);
    if (journal_ >= 0) close(journal_);
  }
  SyncFloor(const SyncFloor &) = delete;
  SyncFloor &operator=(const SyncFloor &) = delete;

  void commit(int n, std::vector<double> &samples) {
    const std::string set_file = base_ + "/cert_set.conf";
    const std::string temp = set_file + ".tmp";
    for (int i = 0; i < n; ++i) {
      const char *made = toggle_ ? "t1" : "t2";
      const char *removed = toggle_ ? "t2" : "t1";
      toggle_ = !toggle_;
      const gint64 start = g_get_monotonic_time();
      bool ok = journal_ < 0 ||
                (ftruncate(journal_, 0) == 0 &&
                 pwrite(journal_, kPlan, sizeof kPlan, 0) == static_cast<ssize_t>(sizeof kPlan) &&
                 fdatasync(journal_) == 0);
      ok = ok &&
           write_all(openat(set_dir_, made, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), "");
      ok = ok && unlinkat(set_dir_, removed, 0) == 0 && fsync(set_dir_) == 0;
      ok =
          ok && write(log_, record_.data(), record_.size()) == static_cast<ssize_t>(record_.size());
      ok = ok && fdatasync(log_) == 0;
      ok = ok && (journal_ < 0 || ftruncate(journal_, 0) == 0);
      const int file = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
      ok = ok && file >= 0 &&
           write(file, set_file_.data(), set_file_.size()) ==
               static_cast<ssize_t>(set_file_.size()) &&
           fsync(file) == 0;
      if (file >= 0) close(file);
      ok = ok && rename(temp.c_str(), set_file.c_str()) == 0;
      const int dir = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ok = ok && dir >= 0 && fsync(dir) == 0;
      if (dir >= 0) close(dir);
      samples.push_back(static_cast<double>(g_get_monotonic_time() - start));
      if (!ok) {
        fprintf(stderr, "the floor's commit failed in %s\n", base_.c_str());
        exit(1);
      }
    }
  }

 private:
  // Writes text to fd and closes it; false when fd is not open or the
  // write fails.
  static bool write_all(int fd, const std::string &text) {
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
  }

  // About the size of a plan of two ops on one set.
  static constexpr char kPlan[160] = {};

  std::string base_;
  std::string set_file_;
  std::string record_;
  int set_dir_ = -1;
  int log_ = -1;
  int journal_ = -1;
  bool toggle_ = false;
};

size_t file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Nearest rank: for 2,000 samples and q 0.99 the rank is 1,980, so the result is at index 1,979.
// It sorts its own copy and needs at least one sample, as size() - 1 would wrap around on none.
double quantile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace

int main(int argc, char **argv) {
  const char *certsvc = nullptr;
  int commits = 2000;
  int blocks = 10;
  const char *only = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--certsvc") == 0) certsvc = argv[i + 1];
    if (strcmp(argv[i], "--commits") == 0) commits = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--blocks") == 0) blocks = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  if (certsvc == nullptr || blocks < 1 || commits < blocks ||
      (only != nullptr && strcmp(only, "commit") != 0 && strcmp(only, "floor") != 0)) {
    fprintf(stderr,
            "usage: %s --certsvc PATH [--commits N] [--blocks B (N >= B >= 1)] "
            "[--only commit|floor]\n",
            argv[0]);
    return 2;
  }
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "60000", 1);
  char *root = g_dir_make_tmp("rozeduzari-audit-bench-XXXXXX", nullptr);
  {
    constexpr int kWarmUp = 20;
    std::vector<double> with_samples;
    std::vector<double> without_samples;
    std::vector<double> floor_samples;
    Service with_log(certsvc, std::string(root) + "/with", true);
    with_log.commit(kWarmUp, with_samples);
    // The floor's files have the sizes of the service's: its set file and
    // one request's records.
    SyncFloor floor(
        std::string(root) + "/floor", file_size(std::string(root) + "/with/cert_set.conf"),
        file_size(std::string(root) + "/with/audit.log") / kWarmUp,
        g_file_test((std::string(root) + "/with/certsvc.journal").c_str(), G_FILE_TEST_EXISTS));
    if (only != nullptr) {
      // Counting system calls (bench/run --all runs this under strace): the
      // commits or the floor alone, after the warm-up.
      fprintf(stderr, "counted: %d\n", commits);
      if (strcmp(only, "commit") == 0)
        with_log.commit(commits, with_samples);
      else
        floor.commit(commits, floor_samples);
    } else {
      Service without_log(certsvc, std::string(root) + "/without", false);
      without_log.commit(kWarmUp, without_samples);
      floor.commit(kWarmUp, floor_samples);
      with_samples.clear();
      without_samples.clear();
      floor_samples.clear();
      for (int block = 0; block < blocks; ++block) {
        with_log.commit(commits / blocks, with_samples);
        without_log.commit(commits / blocks, without_samples);
        floor.commit(commits / blocks, floor_samples);
      }
      const double with_p50 = quantile(with_samples, 0.5);
      const double with_p99 = quantile(with_samples, 0.99);
      const double without_p50 = quantile(without_samples, 0.5);
      const double without_p99 = quantile(without_samples, 0.99);
      const double floor_p50 = quantile(floor_samples, 0.5);
      const double floor_p99 = quantile(floor_samples, 0.99);
      printf("| commit of two ops | commits | median us | p99 us |\n|---|---|---|---|\n");
      printf("| through certsvc with its audit log | %zu | %.0f | %.0f |\n", with_samples.size(),
             with_p50, with_p99);
      printf("| through certsvc --no-audit-log | %zu | %.0f | %.0f |\n", without_samples.size(),
             without_p50, without_p99);
      printf("| sync floor: the same file work and syncs in one process | %zu | %.0f | %.0f |\n",
             floor_samples.size(), floor_p50, floor_p99);
      printf("| ratio: with the audit log / --no-audit-log | | %.2f | %.2f |\n",
             with_p50 / without_p50, with_p99 / without_p99);
      printf("| ratio: with the audit log / sync floor | | %.2f | %.2f |\n", with_p50 / floor_p50,
             with_p99 / floor_p99);
    }
  }
  const std::string rm = std::string("rm -rf '") + root + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", root);
  g_free(root);
  return 0;
}
