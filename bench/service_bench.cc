// The certificate service under load: commits in client mode through a real
// certsvc beside the same commits answered in process, request round trips
// with 1 and 16 concurrent clients and with 100 idle connections open,
// commits during a connect flood of a refused uid and with one uid at its
// connection cap (as root, which can run clients as other uids), the time
// to undo a request of 100,000 ops, and the resident memory of certsvc and
// of a committing client after 100 and after 10,000 requests and with the
// incomplete-request budget full, and around one request of 200,000 ops
// (its peak and what stays). A program of its own (bench/service_run),
// since it starts certsvc and measures whole processes.
//
//   rozeduzari_service_bench --certsvc PATH [--requests N] [--large-requests N]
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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "journal_bench.h"
#include "platform/cert_msg.h"
#include "rozeduzari.h"
#include "vedevizevuZ_control.h"

namespace {

constexpr char kSetName[] = "web";
constexpr char kSetPath[] = "app/server/web/0";
constexpr uid_t kFloodUid = 65534;
constexpr uid_t kCappedUid = 65533;
constexpr int kFlooders = 4;

struct Figures {
  double median_us;
  double p99_us;
  size_t samples;
};

Figures summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
  };
  return {at(0.5), at(0.99), samples.size()};
}

void print_row(const char *what, const Figures &f) {
  printf("| %s | %zu | %.1f | %.1f |\n", what, f.samples, f.median_us, f.p99_us);
}

long rss_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
  }
  fclose(file);
  return kib;
}

void write_file(const std::string &path, const std::string &text) {
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

// A registry of one server set whose trusted list the commits toggle.
void make_registry(const std::string &base) {
  write_file(base + "/properties.conf", "[t1]\ntype=trusted\n[c1]\ntype=cert\n");
  write_file(base + "/cert_set.conf", std::string("[") + kSetName + "]\npath=" + kSetPath +
                                          "\ncert=c1;\ntrusted=t1;\nuid=0\n");
  g_mkdir_with_parents((base + "/certs/" + kSetPath).c_str(), 0755);
}

int connect_to(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t start_certsvc(const char *program, const std::string &socket_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // Root is served whatever --allow-uid says; kFloodUid is not served,
    // kCappedUid is, up to its cap of connections.
    const std::string allowed = std::to_string(kCappedUid);
    execl(program, program, "--foreground", "--client-timeout", "600000", "--max-clients", "1000",
          "--allow-uid", allowed.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = connect_to(socket_path);
    if (fd >= 0) {
      close(fd);
      return pid;
    }
    g_usleep(10000);
  }
  fprintf(stderr, "certsvc did not start\n");
  exit(1);
}

// One commit: the set's trusted list taken away or put back, in turn.
class Committer {
 public:
  Committer() {
    set_ = cert_set_lookup(kSetName);
    original_ = cert_set_get_trusted(set_);
  }
  ~Committer() { g_strfreev(original_); }
  Committer(const Committer &) = delete;
  Committer &operator=(const Committer &) = delete;

  void commit() {
    char *none[] = {nullptr};
    CertSet *before = cert_set_copy_set(set_);
    cert_set_insert_trusted(set_, taken_ ? original_ : none);
    taken_ = !taken_;
    int updated = 0;
    if (cert_set_write(before, set_, &updated) != 0 || updated != 1) {
      fprintf(stderr, "commit failed\n");
      exit(1);
    }
    cert_set_destroy_set(before);
  }

 private:
  CertSet *set_;
  char **original_;
  bool taken_ = false;
};

std::vector<double> time_commits(int n) {
  Committer committer;
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const gint64 start = g_get_monotonic_time();
    committer.commit();
    samples.push_back(static_cast<double>(g_get_monotonic_time() - start));
  }
  return samples;
}

// One request of one op, enabling or disabling id in turn.
bool round_trip(const std::string &id, bool enable) {
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
  cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET);
  cert_msg_add_op(req, 0, id.c_str(), 1, enable ? 1 : 0, 2, kSetPath);
  const bool ok = cert_msg_send_req(&reply, req) == 0 && cert_msg_reply_applied(reply);
  cert_msg_destroy(req);
  cert_msg_destroy(reply);
  return ok;
}

// One request of 95,000 ops of 64-byte ids (disabled: no entry is there),
// the size that grew the old service by 9 MB each.
void large_request() {
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
  cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET);
  for (int i = 0; i < 95000; ++i) {
    std::string id = std::to_string(i);
    id.resize(64, 'x');
    cert_msg_add_op(req, 0, id.c_str(), 1, 0, 2, kSetPath);
  }
  if (cert_msg_send_req(&reply, req) != 0 || !cert_msg_reply_applied(reply)) {
    fprintf(stderr, "large request failed\n");
    exit(1);
  }
  cert_msg_destroy(req);
  cert_msg_destroy(reply);
}

// clients threads, each timing n round trips of its own id.
std::vector<double> time_round_trips(int clients, int n) {
  std::vector<std::vector<double>> per_client(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([c, n, &per_client] {
      std::vector<double> &samples = per_client[static_cast<size_t>(c)];
      const std::string id = "rt" + std::to_string(c);
      for (int i = 0; i < n; ++i) {
        const gint64 start = g_get_monotonic_time();
        if (!round_trip(id, i % 2 == 0)) {
          fprintf(stderr, "request failed\n");
          exit(1);
        }
        samples.push_back(static_cast<double>(g_get_monotonic_time() - start));
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  std::vector<double> all;
  for (const auto &samples : per_client) all.insert(all.end(), samples.begin(), samples.end());
  return all;
}

// In a child of its own, so that nothing else of this program counts: the
// child's resident memory after 100 and after 10,000 commits.
void client_rss(long *after_100, long *after_10000) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (cert_set_init(0) != 0) _exit(1);
    long figures[2] = {0, 0};
    {
      Committer committer;
      for (int i = 1; i <= 10000; ++i) {
        committer.commit();
        if (i == 100) figures[0] = rss_kib(getpid());
      }
      figures[1] = rss_kib(getpid());
    }
    cert_set_destroy();
    if (write(pipe_fds[1], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
      _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  long figures[2] = {-1, -1};
  if (read(pipe_fds[0], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures))
    fprintf(stderr, "the client child gave no figures\n");
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  *after_100 = figures[0];
  *after_10000 = figures[1];
}

int accept_all(const cert_msg_control_op *, size_t, void *) { return 1; }

// Children running as uid that call work(socket_path) until they are
// stopped; the socket is reachable through group 0.
std::vector<pid_t> start_as(uid_t uid, int count, const std::string &socket_path,
                            void (*work)(const std::string &)) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (setgid(0) != 0 || setuid(uid) != 0) _exit(100);
      work(socket_path);
      _exit(0);
    }
    children.push_back(child);
  }
  return children;
}

void stop_all(const std::vector<pid_t> &children) {
  for (pid_t child : children) kill(child, SIGKILL);
  for (pid_t child : children) waitpid(child, nullptr, 0);
}

void flood(const std::string &socket_path) {
  for (;;) {
    const int fd = connect_to(socket_path);
    if (fd >= 0) close(fd);
  }
}

// Opens more connections than its uid may hold and keeps them.
void hold_connections(const std::string &socket_path) {
  for (int i = 0; i < 64; ++i) connect_to(socket_path);
  pause();
}

// The time of one request of n ops (64-byte ids) for kSetPath, enabling or
// disabling; with fail_last, a last op for a set directory that is not
// there, so that the service undoes all the others. Exits when the answer
// is not the one expected.
double timed_request(int n, bool enable, bool fail_last) {
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
  cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET);
  for (int i = 0; i < n; ++i) {
    std::string id = "u" + std::to_string(i);
    id.resize(64, 'x');
    cert_msg_add_op(req, 0, id.c_str(), 1, enable ? 1 : 0, 2, kSetPath);
  }
  if (fail_last) cert_msg_add_op(req, 0, "last", 1, 1, 2, "app/server/none/0");
  const gint64 start = g_get_monotonic_time();
  const bool answered = cert_msg_send_req(&reply, req) == 0;
  const double us = static_cast<double>(g_get_monotonic_time() - start);
  if (!answered || cert_msg_reply_applied(reply) == fail_last) {
    fprintf(stderr, "the request of %d ops was not answered as expected\n", n);
    exit(1);
  }
  cert_msg_destroy(req);
  cert_msg_destroy(reply);
  return us;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Fills the incomplete-request budget of the service's defaults (256 MiB):
// four requests of 64 MiB sent but for their last byte. certsvc's RSS once
// they are in, then the connections are closed.
long rss_with_budget_full(pid_t service, const std::string &socket_path) {
  constexpr uint32_t kPayload = 64u << 20;
  std::string bytes("CSRQ\0\0\0\3", 8);
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>(kPayload >> shift));
  bytes += std::string(kPayload - 1, '\0');
  std::vector<int> fds;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(connect_to(socket_path));
    writers.emplace_back([fd = fds.back(), &bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
  }
  for (std::thread &writer : writers) writer.join();
  g_usleep(200 * 1000);  // the last bytes read
  const long kib = rss_kib(service);
  for (int fd : fds) close(fd);
  return kib;
}

long status_kib(pid_t pid, const char *key) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  long kib = -1;
  const size_t length = strlen(key);
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, key, length) == 0) kib = strtol(line + length, nullptr, 10);
  }
  fclose(file);
  return kib;
}

// certsvc's resident memory around one request of n enables of 64-byte
// ids, each recorded in the audit log: before it, at its peak (the
// high-water mark, reset first) and once it is answered; and the payload.
struct RequestMemory {
  long idle_kib;
  long peak_kib;
  long after_kib;
  long payload_kib;
};

RequestMemory request_memory(pid_t service, int n) {
  RequestMemory m = {};
  // The service answers before it lets go of a request and gives its
  // memory back: each figure is read once the one before has settled.
  g_usleep(200 * 1000);
  m.idle_kib = rss_kib(service);
  const std::string clear = "/proc/" + std::to_string(service) + "/clear_refs";
  FILE *file = fopen(clear.c_str(), "w");
  if (file == nullptr || fputs("5", file) < 0 || fclose(file) != 0) return {-1, -1, -1, -1};
  timed_request(n, true, false);
  m.peak_kib = status_kib(service, "VmHWM:");
  g_usleep(200 * 1000);
  m.after_kib = rss_kib(service);
  // Each op: its flag, two lengths, the id and kSetPath.
  m.payload_kib = static_cast<long>(16 + size_t(n) * (9 + 64 + strlen(kSetPath))) / 1024;
  timed_request(n, false, false);
  return m;
}

}  // namespace

int main(int argc, char **argv) {
  const char *certsvc = nullptr;
  int requests = 2000;
  int large_requests = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--certsvc") == 0) certsvc = argv[i + 1];
    if (strcmp(argv[i], "--requests") == 0) requests = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--large-requests") == 0) large_requests = atoi(argv[i + 1]);
  }
  if (certsvc == nullptr || requests < 16) {
    fprintf(stderr, "usage: %s --certsvc PATH [--requests N (at least 16)] [--large-requests N]\n",
            argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char *base = g_dir_make_tmp("rozeduzari-service-bench-XXXXXX", nullptr);
  setenv("VEVARODEROV_BASE", base, 1);
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "60000", 1);
  make_registry(base);
  const std::string socket_path = std::string(base) + "/certsvc.sock";
  const pid_t service = start_certsvc(certsvc, socket_path);

  // The service's memory, from its start: after 100 requests and after
  // 10,000; then (after the client's run) after requests of 95,000 ops.
  for (int i = 0; i < 100; ++i) round_trip("m", i % 2 == 0);
  const long service_100 = rss_kib(service);
  for (int i = 100; i < 10000; ++i) round_trip("m", i % 2 == 0);
  const long service_10000 = rss_kib(service);
  long client_100 = 0;
  long client_10000 = 0;
  client_rss(&client_100, &client_10000);
  std::vector<long> service_large;
  for (int i = 0; i < large_requests; ++i) {
    large_request();
    if (i == 0 || i + 1 == large_requests) service_large.push_back(rss_kib(service));
  }

  printf("| what | requests | median us | p99 us |\n|---|---|---|---|\n");
  if (cert_set_init(0) != 0) return 1;
  cert_msg_control_set_handler(accept_all, nullptr);
  print_row("commit, answered in process", summarize(time_commits(requests)));
  cert_msg_control_set_handler(nullptr, nullptr);
  const Figures plain = summarize(time_commits(requests));
  print_row("commit through certsvc", plain);
  // The same with a hook in hooks.d that exits at once: certsvc answers
  // first and runs its hooks afterwards, so the answer should not wait.
  const std::string hook_dir = std::string(base) + "/hooks.d";
  g_mkdir_with_parents(hook_dir.c_str(), 0755);
  write_file(hook_dir + "/10-exit", "#!/bin/sh\nexit 0\n");
  chmod((hook_dir + "/10-exit").c_str(), 0755);
  const Figures hooked = summarize(time_commits(requests));
  print_row("commit through certsvc, a hook that exits at once", hooked);
  printf("| the same, median and p99 over those without the hook | | %.2fx | %.2fx |\n",
         hooked.median_us / plain.median_us, hooked.p99_us / plain.p99_us);
  unlink((hook_dir + "/10-exit").c_str());
  print_row("request round trip, 1 client", summarize(time_round_trips(1, requests)));
  print_row("request round trip, 16 concurrent clients",
            summarize(time_round_trips(16, requests / 16)));
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_to(socket_path));
  print_row("commit through certsvc, 100 idle connections open", summarize(time_commits(requests)));
  print_row("request round trip, 1 client, 100 idle connections open",
            summarize(time_round_trips(1, requests)));
  for (int fd : idle) close(fd);
  if (getuid() == 0) {
    std::vector<pid_t> flooders = start_as(kFloodUid, kFlooders, socket_path, flood);
    g_usleep(200 * 1000);
    print_row("commit through certsvc, a refused uid flooding connects (4 processes)",
              summarize(time_commits(requests)));
    stop_all(flooders);
    std::vector<pid_t> holder = start_as(kCappedUid, 1, socket_path, hold_connections);
    g_usleep(200 * 1000);
    print_row("commit through certsvc, one uid at its connection cap",
              summarize(time_commits(requests)));
    stop_all(holder);
  } else {
    printf("| (the flood and cap rows need root to run clients as other uids) | | | |\n");
  }
  cert_set_destroy();

  // Undo: a request of 100,000 enables whose last op fails is applied and
  // undone; beside it the same enables applied, then disabled.
  std::vector<double> applied;
  std::vector<double> disabled;
  std::vector<double> undone;
  for (int run = 0; run < 3; ++run) {
    applied.push_back(timed_request(100000, true, false));
    disabled.push_back(timed_request(100000, false, false));
    undone.push_back(timed_request(100000, true, true));
  }
  printf("\n| request of 100,000 ops (median of 3) | ms |\n|---|---|\n");
  printf("| enables, applied | %.0f |\n", median(applied) / 1000);
  printf("| disables, applied | %.0f |\n", median(disabled) / 1000);
  printf("| enables with a failing last op: applied, then undone | %.0f |\n",
         median(undone) / 1000);
  printf("| the undo alone (the last row less the first) | %.0f |\n",
         (median(undone) - median(applied)) / 1000);

  // The largest request by default (--max-ops), with the audit log kept.
  const RequestMemory request = request_memory(service, 200000);

  const long before_budget = rss_kib(service);
  const long budget_full = rss_with_budget_full(service, socket_path);
  g_usleep(200 * 1000);
  const long after_budget = rss_kib(service);

  printf("\n| process | RSS KiB after 100 requests | after 10,000 | ratio |\n|---|---|---|---|\n");
  printf("| certsvc | %ld | %ld | %.3f |\n", service_100, service_10000,
         static_cast<double>(service_10000) / static_cast<double>(service_100));
  printf("| client committing through the library | %ld | %ld | %.3f |\n", client_100, client_10000,
         static_cast<double>(client_10000) / static_cast<double>(client_100));
  if (service_large.size() == 2)
    printf("\ncertsvc RSS after 1 request of 95,000 ops: %ld KiB; after %d: %ld KiB\n",
           service_large[0], large_requests, service_large[1]);
  printf(
      "certsvc RSS with the incomplete-request budget (262,144 KiB) full: %ld KiB (before: %ld "
      "KiB, once the clients closed: %ld KiB)\n",
      budget_full, before_budget, after_budget);

  if (request.peak_kib >= 0)
    printf(
        "certsvc RSS around one request of 200,000 ops (payload %ld KiB), audit records kept: "
        "%ld KiB before, %ld KiB at its peak (%.2f times the payload above the idle figure), "
        "%ld KiB once answered (%.3f of the idle figure)\n",
        request.payload_kib, request.idle_kib, request.peak_kib,
        static_cast<double>(request.peak_kib - request.idle_kib) /
            static_cast<double>(request.payload_kib),
        request.after_kib,
        static_cast<double>(request.after_kib) / static_cast<double>(request.idle_kib));

  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  print_journal_figures(certsvc, std::min(requests, 1000));
  const std::string rm = std::string("rm -rf '") + base + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", base);
  g_free(base);
  return 0;
}
