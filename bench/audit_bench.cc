// What the audit log costs a commit through certsvc: the same commits in
// client mode against certsvc with its audit log and with --no-audit-log,
// in alternating blocks so that both see the same machine. The log adds one
// append and one fdatasync per request (all the request's records go in
// one write), whatever the number of ops.
//
//   rozeduzari_audit_bench --certsvc PATH [--commits N] [--blocks B]
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

  size_t log_lines() const {
    gchar *text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((base_ + "/audit.log").c_str(), &text, &length, nullptr)) return 0;
    const size_t lines = static_cast<size_t>(std::count(text, text + length, '\n'));
    g_free(text);
    return lines;
  }

 private:
  std::string base_;
  pid_t pid_;
  bool toggle_ = false;
};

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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--certsvc") == 0) certsvc = argv[i + 1];
    if (strcmp(argv[i], "--commits") == 0) commits = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--blocks") == 0) blocks = atoi(argv[i + 1]);
  }
  // Fewer commits than blocks would give blocks of 0 commits and no samples. atoi turns text that
  // is no number into 0, which ends here too.
  if (certsvc == nullptr || blocks < 1 || commits < blocks) {
    fprintf(stderr, "usage: %s --certsvc PATH [--commits N] [--blocks B (N >= B >= 1)]\n", argv[0]);
    return 2;
  }
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "60000", 1);
  char *root = g_dir_make_tmp("rozeduzari-audit-bench-XXXXXX", nullptr);
  {
    // Both services live in this inner block, so their destructors stop certsvc before rm -rf
    // below.
    Service with_log(certsvc, std::string(root) + "/with", true);
    Service without_log(certsvc, std::string(root) + "/without", false);
    std::vector<double> with_samples;
    std::vector<double> without_samples;
    with_log.commit(20, with_samples);
    without_log.commit(20, without_samples);
    with_samples.clear();
    without_samples.clear();
    for (int block = 0; block < blocks; ++block) {
      // The division drops the remainder: 2,005 commits in 10 blocks run as 200 each, and the
      // table prints the 2,000 that ran.
      with_log.commit(commits / blocks, with_samples);
      without_log.commit(commits / blocks, without_samples);
    }
    const double with_p50 = quantile(with_samples, 0.5);
    const double with_p99 = quantile(with_samples, 0.99);
    const double without_p50 = quantile(without_samples, 0.5);
    const double without_p99 = quantile(without_samples, 0.99);
    printf("Registry in %s\n\n", root);
    printf("| certsvc | commits | median us | p99 us |\n|---|---|---|---|\n");
    printf("| with the audit log | %zu | %.1f | %.1f |\n", with_samples.size(), with_p50, with_p99);
    printf("| --no-audit-log | %zu | %.1f | %.1f |\n", without_samples.size(), without_p50,
           without_p99);
    printf("| ratio | | %.2f | %.2f |\n", with_p50 / without_p50, with_p99 / without_p99);
    // The warm-up commits are in this count too: with the defaults, 2,020 commits of two lines
    // come to 4,040.
    printf("\naudit log lines: %zu (two ops a commit, one line each, one sync a commit)\n",
           with_log.log_lines());
  }
  const std::string rm = std::string("rm -rf '") + root + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", root);
  g_free(root);
  return 0;
}
