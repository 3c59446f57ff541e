// What 'certset apply' costs on a registry of 1,000 sets, as whole certset
// processes: the file when the registry already matches it (read and
// compare only: the set file is not rewritten and the audit log not
// written, which the run checks), the file with one set changed (one
// commit), and beside it 'certset set' of that one set. The three runs
// alternate, so that each sees the same machine; the medians are printed
// with their ratio to 'set'.
//
//   rozeduzari_apply_bench --certset PATH [--sets N] [--runs R]
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The monotonic clock counts microseconds, so dividing by 1000 gives milliseconds with a fraction;
// a change of the wall clock during a run cannot distort a difference of two readings.
double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

// Equal only when all four fields match: a file replaced by rename shows up through its inode even
// at the same size, one appended to in place through its size and time. The nanoseconds matter
// because several runs can fall within one second.
struct FileState {
  ino_t inode;
  time_t mtime;
  long mtime_ns;
  off_t size;
  bool operator==(const FileState &other) const {
    return inode == other.inode && mtime == other.mtime && mtime_ns == other.mtime_ns &&
           size == other.size;
  }
};

FileState state_of(const std::string &path) {
  // Zeroed first, so a file that does not exist compares as all zeros: an absent audit log equals
  // itself before and after a run, and its creation counts as a change.
  struct stat st = {};
  stat(path.c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

void write(const std::string &path, const std::string &text) {
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Runs certset with args; its time in milliseconds. Exits on a status
// other than the one expected.
double run(const std::string &certset, const std::string &base, std::vector<std::string> args,
           int expected) {
  // The array borrows its strings from certset, base and args without copying; all three outlive
  // the synchronous spawn below.
  std::vector<char *> argv = {const_cast<char *>(certset.c_str()),
                              const_cast<char *>("--root"),
                              const_cast<char *>(base.c_str()),
                              const_cast<char *>("--server"),
                              const_cast<char *>("0"),
                              const_cast<char *>("-q")};
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError *error = nullptr;
  const double start = now_ms();
  // The call returns only once the child has exited, so the time covers process start, work and
  // exit. Without a search flag, the program is run as the path given, and its stderr still
  // reaches the terminal.
  const gboolean spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                        nullptr, nullptr, nullptr, nullptr, &status, &error);
  const double elapsed = now_ms() - start;
  // The wait status means something only after a successful spawn, hence the order of the tests. A
  // failed spawn and a death by signal are both reported as -1.
  if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    std::fprintf(stderr, "certset %s: status %d, not %d\n", args[0].c_str(),
                 spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1, expected);
    std::exit(1);
  }
  return elapsed;
}

// Takes a copy, so sorting leaves the caller's samples in run order. Needs at least one sample: 21
// give the one at index 10, 4 the mean of those at 1 and 2.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string certset;
  int sets = 1000;
  int runs = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--certset") == 0) certset = argv[i + 1];
    if (std::strcmp(argv[i], "--sets") == 0) sets = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  // atoi turns text that is no number into 0, which these limits reject; runs >= 1 also keeps
  // median() from an empty vector.
  if (certset.empty() || sets < 2 || runs < 1) {
    std::fprintf(stderr, "usage: %s --certset PATH [--sets N] [--runs R]\n", argv[0]);
    return 2;
  }
  char *dir = g_dir_make_tmp("rozeduzari-apply-bench-XXXXXX", nullptr);
  const std::string base = dir;
  g_free(dir);

  // Every set a server set with one cert of two and one trusted id.
  write(base + "/properties.conf",
        "[c1]\ntype=cert\n[c2]\ntype=cert\n[t1]\ntype=trusted\n[ca1]\ntype=ca\n");
  std::string set_file = "# certificate sets\n";
  for (int i = 0; i < sets; ++i) {
    const std::string path = "app/server/s" + std::to_string(i) + "/0";
    set_file +=
        "[set-" + std::to_string(i) + "]\npath=" + path + "\ncert=c1;\ntrusted=t1;\nuid=0\n";
    const std::string directory = base + "/certs/" + path;
    g_mkdir_with_parents(directory.c_str(), 0755);
    write(directory + "/c1", "");
    write(directory + "/t1", "");
  }
  write(base + "/cert_set.conf", set_file);

  const std::string one_c1 = base + "/one-c1.conf";
  const std::string one_c2 = base + "/one-c2.conf";
  std::string text;
  for (int i = 0; i < sets; ++i)
    text += "[set-" + std::to_string(i) + "]\npath=app/server/s" + std::to_string(i) +
            "/0\ncert=c1;\ntrusted=t1;\n";
  // The closing bracket keeps the search exact: with 1000 sets the group is [set-500], which
  // [set-50] cannot match. It is built from the same pieces as text, so find() always succeeds.
  const std::string changed_group = "[set-" + std::to_string(sets / 2) + "]\npath=app/server/s" +
                                    std::to_string(sets / 2) + "/0\ncert=c1;";
  std::string with_c2 = text;
  with_c2.replace(with_c2.find(changed_group), changed_group.size(),
                  "[set-" + std::to_string(sets / 2) + "]\npath=app/server/s" +
                      std::to_string(sets / 2) + "/0\ncert=c2;");
  write(one_c1, text);
  write(one_c2, with_c2);
  const std::string one_set = "set-" + std::to_string(sets / 2);

  std::vector<double> match_ms, apply_one_ms, set_one_ms;
  // Which cert the middle set holds now. A round starts at c1, apply moves it to c2 and set moves
  // it back, so both timed changes are real ones and every round starts alike.
  bool c2 = false;
  for (int r = 0; r < runs; ++r) {
    const FileState set_before = state_of(base + "/cert_set.conf");
    const FileState log_before = state_of(base + "/audit.log");
    match_ms.push_back(run(certset, base, {"apply", c2 ? one_c2 : one_c1}, 0));
    if (!(state_of(base + "/cert_set.conf") == set_before) ||
        !(state_of(base + "/audit.log") == log_before)) {
      std::fprintf(stderr, "an apply that matched wrote the set file or the audit log\n");
      return 1;
    }
    c2 = !c2;
    apply_one_ms.push_back(run(certset, base, {"apply", c2 ? one_c2 : one_c1}, 0));
    // set_before still describes the file here, since the matching apply was just shown to leave
    // it alone.
    if (state_of(base + "/cert_set.conf") == set_before) {
      std::fprintf(stderr, "an apply of one changed set did not commit\n");
      return 1;
    }
    c2 = !c2;
    set_one_ms.push_back(run(certset, base, {"set", one_set, "--cert", c2 ? "c2" : "c1"}, 0));
  }
  const double set_median = median(set_one_ms);
  std::printf("| %d sets, %d runs each (median) | ms | / set |\n|---|---|---|\n", sets, runs);
  std::printf("| `apply`, registry matches (read and compare only) | %.1f | %.2f |\n",
              median(match_ms), median(match_ms) / set_median);
  std::printf("| `apply`, one set changed (one commit) | %.1f | %.2f |\n", median(apply_one_ms),
              median(apply_one_ms) / set_median);
  std::printf("| `set` of that one set | %.1f | 1.00 |\n", set_median);
  // Run without a shell, so the path needs no quoting; a failed removal does not alter the exit
  // status.
  gchar *rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"),
                 const_cast<gchar *>(base.c_str()), nullptr};
  g_spawn_sync(nullptr, rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
  return 0;
}
