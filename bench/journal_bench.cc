// What certsvc's journal costs, in the same run: request round trips through
// four certsvc processes side by side (journal or --no-journal, registry on
// a disk or on a memory file system), taken in turns so that drift hits
// each alike; requests of 100,000 ops on each, beside a floor that creates
// and then removes 100,000 entries in one directory with openat and unlinkat
// on the same file system; the size of such a request's plan in the
// journal; and, with strace on the path, certsvc's system calls per op over
// such requests (strace -c).
#include "journal_bench.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "journal.h"
#include "platform/cert_msg.h"
#include "rozeduzari.h"

namespace {

// The kind of file system below path, for the tables: its name where it is
// one of the usual ones, else its magic number (a path would name the
// machine the table was made on).
std::string file_system_of(const char *path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return "unknown file system";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:
      return "ext4";
    case 0x01021994UL:
      return "tmpfs";
    case 0x58465342UL:
      return "xfs";
    case 0x9123683EUL:
      return "btrfs";
    case 0x794C7630UL:
      return "overlayfs";
    default: {
      char text[32];
      snprintf(text, sizeof text, "file system 0x%lx", static_cast<unsigned long>(fs.f_type));
      return text;
    }
  }
}

constexpr char kPath[] = "app/server/journal/0";
constexpr int kLargeOps = 100000;

struct Service {
  const char *where;  // "disk" or "memory"
  bool journal;
  std::string base;
  pid_t pid = -1;
  bool audit_log = true;
};

void write_text(const std::string &path, const std::string &text) {
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

bool listening(const std::string &socket_path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// certsvc on a registry of its own below parent; with a wrapper (strace),
// in a process group of its own so that both can be stopped together.
void start(const char *certsvc, const std::string &parent, Service *service,
           const std::vector<std::string> &wrapper = {}) {
  char *base = g_build_filename(parent.c_str(), "rozeduzari-journal-bench-XXXXXX", nullptr);
  if (g_mkdtemp(base) == nullptr) {
    fprintf(stderr, "cannot make a directory below %s\n", parent.c_str());
    exit(1);
  }
  service->base = base;
  g_free(base);
  write_text(service->base + "/properties.conf", "[c1]\ntype=cert\n");
  write_text(service->base + "/cert_set.conf", "# certificate sets\n");
  g_mkdir_with_parents((service->base + "/certs/" + kPath).c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    setenv("VEVARODEROV_BASE", service->base.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<std::string> words = wrapper;
    words.insert(words.end(), {certsvc, "--foreground", "--client-timeout", "600000"});
    if (!service->journal) words.push_back("--no-journal");
    if (!service->audit_log) words.push_back("--no-audit-log");
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  service->pid = pid;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (listening(service->base + "/certsvc.sock")) return;
    g_usleep(5000);
  }
  fprintf(stderr, "certsvc did not start on %s\n", service->base.c_str());
  exit(1);
}

void stop(Service *service) {
  kill(-service->pid, SIGTERM);
  waitpid(service->pid, nullptr, 0);
  const std::string rm = "rm -rf '" + service->base + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", service->base.c_str());
}

// One request of n ops (64-byte ids u0...) to service's certsvc, enabling
// or disabling; its round trip in microseconds. Exits unless applied.
double request_us(const Service &service, int n, bool enable, const char *prefix = "u") {
  setenv("VEVARODEROV_BASE", service.base.c_str(), 1);
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
  cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET);
  for (int i = 0; i < n; ++i) {
    std::string id = prefix + std::to_string(i);
    id.resize(64, 'x');
    cert_msg_add_op(req, 0, id.c_str(), 1, enable ? 1 : 0, 2, kPath);
  }
  const gint64 start = g_get_monotonic_time();
  const bool answered = cert_msg_send_req(&reply, req) == 0;
  const double us = static_cast<double>(g_get_monotonic_time() - start);
  if (!answered || !cert_msg_reply_applied(reply)) {
    fprintf(stderr, "a request of %d ops was not applied\n", n);
    exit(1);
  }
  cert_msg_destroy(req);
  cert_msg_destroy(reply);
  return us;
}

double quantile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The floor of a request's entries: 100,000 made with openat and closed,
// the directory synced, then all removed with unlinkat, synced again.
double floor_us(const std::string &parent) {
  char *dir = g_build_filename(parent.c_str(), "rozeduzari-entry-floor-XXXXXX", nullptr);
  if (g_mkdtemp(dir) == nullptr) exit(1);
  const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;
  for (int i = 0; i < kLargeOps; ++i) {
    std::string name = "u" + std::to_string(i);
    name.resize(64, 'x');
    names.push_back(name);
  }
  const gint64 start = g_get_monotonic_time();
  for (const std::string &name : names)
    close(openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0640));
  fsync(dir_fd);
  for (const std::string &name : names) unlinkat(dir_fd, name.c_str(), 0);
  fsync(dir_fd);
  const double us = static_cast<double>(g_get_monotonic_time() - start);
  close(dir_fd);
  rmdir(dir);
  g_free(dir);
  return us;
}

// The calls that strace -c counted in all, from its summary's last line.
long traced_calls(const std::string &summary_path) {
  gchar *text = nullptr;
  if (!g_file_get_contents(summary_path.c_str(), &text, nullptr, nullptr)) return -1;
  long calls = -1;
  gchar **lines = g_strsplit(text, "\n", -1);
  for (gchar **line = lines; *line != nullptr; ++line) {
    if (!g_str_has_suffix(g_strstrip(*line), " total")) continue;
    gchar **words = g_strsplit_set(*line, " ", -1);
    std::vector<std::string> fields;
    for (gchar **word = words; *word != nullptr; ++word)
      if (**word != '\0') fields.push_back(*word);
    g_strfreev(words);
    // % time, seconds, usecs/call, calls, [errors,] total
    if (fields.size() >= 5) calls = atol(fields[3].c_str());
  }
  g_strfreev(lines);
  g_free(text);
  return calls;
}

// certsvc's system calls per op: a run with one request of 100,000
// enables and one of 100,000 disables, less a run with none.
double calls_per_op(const char *certsvc, const std::string &parent, const char *strace,
                    bool audit_log) {
  long totals[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    const std::string summary =
        parent + "/rozeduzari-strace-" + std::to_string(getpid()) + "-" + std::to_string(run);
    Service service{"memory", true, "", -1, audit_log};
    start(certsvc, parent, &service, {strace, "-c", "-o", summary});
    if (run == 1) {
      request_us(service, kLargeOps, true);
      request_us(service, kLargeOps, false);
    }
    stop(&service);
    totals[run] = traced_calls(summary);
    unlink(summary.c_str());
  }
  if (totals[0] < 0 || totals[1] < 0) return -1;
  return static_cast<double>(totals[1] - totals[0]) / (2.0 * kLargeOps);
}

}  // namespace

void print_journal_figures(const char *certsvc, int requests) {
  const char *memory = g_getenv("TMPDIR") ? g_getenv("TMPDIR") : "/dev/shm";
  const char *disk = g_getenv("BENCH_DISK_DIR") ? g_getenv("BENCH_DISK_DIR") : "/var/tmp";
  std::vector<Service> services = {{"disk", true, "", -1},
                                   {"disk", false, "", -1},
                                   {"memory", true, "", -1},
                                   {"memory", false, "", -1}};
  for (Service &service : services)
    start(certsvc, std::string(service.where) == "disk" ? disk : memory, &service);
  const char *saved_base = g_getenv("VEVARODEROV_BASE");
  const std::string restore = saved_base ? saved_base : "";

  // Requests of 2 ops that change their entries each time (so each is
  // journaled), one to each service in turn.
  std::vector<std::vector<double>> samples(services.size());
  for (int i = 0; i < requests; ++i)
    for (size_t s = 0; s < services.size(); ++s)
      samples[s].push_back(request_us(services[s], 2, i % 2 == 0, "j"));
  printf(
      "\n| request of 2 ops through certsvc (disk: %s, memory: %s) | requests | p50 us | p99 us |"
      "\n|---|---|---|---|\n",
      file_system_of(disk).c_str(), file_system_of(memory).c_str());
  for (size_t s = 0; s < services.size(); ++s)
    printf("| %s, %s | %zu | %.1f | %.1f |\n", services[s].where,
           services[s].journal ? "journal" : "no journal", samples[s].size(),
           quantile(samples[s], 0.5), quantile(samples[s], 0.99));
  for (const char *where : {"disk", "memory"})
    printf("| the journal's cost on %s, p50 | | %.3f x | |\n", where,
           quantile(samples[std::string(where) == "disk" ? 0 : 2], 0.5) /
               quantile(samples[std::string(where) == "disk" ? 1 : 3], 0.5));

  // Requests of 100,000 ops: enables then disables, beside the floor.
  printf(
      "\n| 100,000 enables, then 100,000 disables | ms | x the openat/unlinkat floor |"
      "\n|---|---|---|\n");
  for (const char *where : {"disk", "memory"}) {
    const double floor = floor_us(std::string(where) == "disk" ? disk : memory);
    printf("| floor (openat + close, unlinkat, two directory syncs), %s | %.0f | 1.00 |\n", where,
           floor / 1000);
    for (Service &service : services) {
      if (std::string(service.where) != where) continue;
      const double us =
          request_us(service, kLargeOps, true) + request_us(service, kLargeOps, false);
      printf("| certsvc, %s, %s | %.0f | %.2f |\n", where,
             service.journal ? "journal" : "no journal", us / 1000, us / floor);
    }
  }
  // certsvc's own part: the same without the audit log (one record per op).
  Service bare{"memory", true, "", -1, false};
  start(certsvc, memory, &bare);
  const double bare_us = request_us(bare, kLargeOps, true) + request_us(bare, kLargeOps, false);
  printf("| certsvc, memory, journal, no audit log | %.0f | %.2f |\n", bare_us / 1000,
         bare_us / floor_us(memory));
  stop(&bare);
  for (Service &service : services) stop(&service);

  // The plan of the 100,000 enables as the journal holds it.
  certsvc::PlanBody body(0, 1, kLargeOps);
  body.sets({kPath});
  body.begin_entries(kLargeOps);
  for (int i = 0; i < kLargeOps; ++i) {
    std::string id = "u" + std::to_string(i);
    id.resize(64, 'x');
    body.entry(0, false, true, id);
  }
  printf(
      "\njournal plan of a request of 100,000 enables (64-byte ids): %zu bytes, one write and "
      "one fdatasync\n",
      body.bytes().size() + 33 + 32);

  gchar *strace = g_find_program_in_path("strace");
  if (strace != nullptr) {
    // With the audit log, its system log copy of each record adds its own
    // calls per op; without it, what certsvc itself makes.
    printf(
        "certsvc system calls per op (strace -c, 100,000 enables and 100,000 disables, "
        "memory): %.2f with the audit log, %.2f without\n",
        calls_per_op(certsvc, memory, strace, true), calls_per_op(certsvc, memory, strace, false));
    g_free(strace);
  } else {
    printf("(no strace on the path: no count of system calls per op)\n");
  }
  if (!restore.empty()) setenv("VEVARODEROV_BASE", restore.c_str(), 1);
}
