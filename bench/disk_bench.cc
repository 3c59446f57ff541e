// Commits on a file system with a disk under it, in wall time: a durable
// replace waits for the disk twice (the new file, then the directory that
// names it), and that wait is most of what a small commit costs there. Each
// is timed beside the least such a replace can cost: the same number of
// bytes written to a file in the same directory, synced, renamed over
// another, and the directory synced.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bare_registry.h"
#include "bench_cases.h"
#include "commit_case.h"
#include "paired_timing.h"
#include "rozeduzari.h"
#include "workspace.h"

namespace bench {
namespace {

constexpr int kRepetitions = 5;

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file and its directory synced: the floor of one durable replace.
bool fsync_pair(const std::string &dir, const std::string &text) {
  const std::string temp = dir + "/fsync-pair.tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  bool done = write_all(fd, text) && fsync(fd) == 0;
  done = close(fd) == 0 && done;
  done = done && rename(temp.c_str(), (dir + "/fsync-pair").c_str()) == 0;
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  done = fsync(dir_fd) == 0 && done;
  close(dir_fd);
  return done;
}

std::string read_text(const std::string &path) {
  char *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return std::string();
  std::string result(text, length);
  g_free(text);
  return result;
}

std::string directory_of(const std::string &path) {
  char *dir = g_path_get_dirname(path.c_str());
  std::string result(dir);
  g_free(dir);
  return result;
}

// A one-id commit in client mode beside one fsync pair of the set file's
// size, and beside the codec floor's rewrite of the file on the same disk.
void disk_commit(benchmark::State &state, RegistryShape shape, std::string root) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape, root);
  const std::string set_file = workspace.set_file();
  const std::string dir = directory_of(set_file);
  OneIdCommit change(Mode::client);
  const std::string text = read_text(set_file);
  auto codec =
      BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str(), Floor::codec);
  FloorClock floor("fsync_pair_ms", Clock::wall);
  FloorClock codec_floor("codec_floor_ms", Clock::wall);
  // The commit's own CPU time, inside its wall time.
  FloorClock cpu("cpu_ms");
  for (auto _ : state) {
    time_operation(
        state,
        [&] {
          cpu.time([&] {
            if (!change.run()) state.SkipWithError("cert_set_write failed");
          });
        },
        Clock::wall);
    floor.time([&] {
      if (!fsync_pair(dir, text)) state.SkipWithError("fsync pair failed");
    });
    codec_floor.time([&] {
      if (!codec->rewrite(set_file.c_str())) state.SkipWithError("codec rewrite failed");
    });
  }
  floor.report(state);
  codec_floor.report(state);
  cpu.report(state);
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

// cert_set_use_all_ca_certs_add from the generated registry, beside one
// fsync pair of the set file's size per client event set.
void disk_ca_walk(benchmark::State &state, RegistryShape shape, std::string root) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape, root);
  workspace.open(Mode::closed);
  answer_in_process();
  const std::string set_file = workspace.set_file();
  const std::string dir = directory_of(set_file);
  const std::string text = read_text(set_file);
  const unsigned commits = shape.client_set_count();
  FloorClock floor("fsync_pair_ms", Clock::wall);
  for (auto _ : state) {
    workspace.restore_set_file();
    workspace.open(Mode::client);
    time_operation(
        state,
        [&] {
          if (cert_set_use_all_ca_certs_add(kSharedCa) != 0)
            state.SkipWithError("cert_set_use_all_ca_certs_add failed");
        },
        Clock::wall);
    workspace.open(Mode::closed);
    floor.time([&] {
      for (unsigned i = 0; i < commits; ++i)
        if (!fsync_pair(dir, text)) state.SkipWithError("fsync pair failed");
    });
  }
  floor.report(state);
  state.counters["commits"] = commits;
  state.counters["file_bytes"] = static_cast<double>(text.size());
  workspace.restore_set_file();
}

}  // namespace

void register_disk(const std::string &root, unsigned max_sets) {
  const RegistryShape device{30, 150, IdForm::hex40};
  for (const RegistryShape &shape : {device, RegistryShape{1000, 100}}) {
    configure_paired(benchmark::RegisterBenchmark(case_name("disk_commit", shape).c_str(),
                                                  disk_commit, shape, root),
                     kRepetitions);
  }
  // Registries like the device's, with more sets: a third of them client
  // event sets, each a commit and a rewrite of the whole file.
  for (unsigned sets : {30u, 100u, 300u, 1000u}) {
    if (sets > max_sets) continue;
    const RegistryShape shape{sets, 150, IdForm::hex40};
    configure_paired(benchmark::RegisterBenchmark(case_name("disk_ca_walk", shape).c_str(),
                                                  disk_ca_walk, shape, root),
                     sets >= 1000 ? 3 : kRepetitions);
  }
}

}  // namespace bench
