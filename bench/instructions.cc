// Instructions executed by the fixed small cases, counted by callgrind: a
// count does not move with the machine's load, so a change of a few percent
// shows in one run. Run under
//   valgrind --tool=callgrind --collect-atstart=no rozeduzari_bench_ir SETS CAS IDS CLIENT_SETS
// (IDS mixed, short or hex40; CLIENT_SETS 0 for a third of the sets) and
// optionally the names of the cases to count. Each case runs once
// uncounted, so that first-call costs (symbol binding, GLib's one-time
// set-up) stay out, then once counted, and its count is dumped under the
// case's name ("init", "init.floor", "init.codec_floor", ...). To see the
// allocations of the counted run, run one case under
//   LD_PRELOAD=libc_malloc_debug.so.0 MALLOC_TRACE=FILE rozeduzari_bench_ir ...
#include <glib.h>
#include <mcheck.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "bare_registry.h"
#include "commit_case.h"
#include "registry_shape.h"
#include "rozeduzari.h"
#include "workspace.h"

namespace bench {
namespace {

constexpr char kNewSet[] = "bench-new-set";

class Counter {
 public:
  Counter(int argc, char **argv) : trace_(g_getenv("MALLOC_TRACE") != nullptr) {
    for (int i = 5; i < argc; ++i) wanted_.insert(argv[i]);
  }
  bool wants(const std::string &name) const { return wanted_.empty() || wanted_.count(name) > 0; }

  // prepare runs before each run of work, uncounted.
  void count(
      const std::string &name, const std::function<bool()> &work,
      const std::function<void()> &prepare = [] {}) {
    if (!wants(name)) return;
    prepare();
    if (!work()) fail(name);
    prepare();
    if (trace_) mtrace();
    CALLGRIND_TOGGLE_COLLECT;
    const bool done = work();
    CALLGRIND_TOGGLE_COLLECT;
    if (trace_) muntrace();
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    if (!done) fail(name);
  }

 private:
  [[noreturn]] static void fail(const std::string &name) {
    std::fprintf(stderr, "case %s failed\n", name.c_str());
    std::exit(1);
  }
  // With MALLOC_TRACE set (and glibc's malloc debugging library
  // preloaded), the counted run's allocations and frees are written there.
  const bool trace_;
  std::set<std::string> wanted_;
};

void count_loads(Counter &counter, const Workspace &workspace) {
  const std::string properties = workspace.properties_file();
  const std::string set_file = workspace.set_file();
  counter.count("init", [] {
    const bool loaded = cert_set_init(0) == 0;
    cert_set_destroy();
    return loaded;
  });
  counter.count("init.floor", [&] {
    return BareRegistry::load(properties.c_str(), set_file.c_str()) != nullptr;
  });
  counter.count("init.codec_floor", [&] {
    return BareRegistry::load(properties.c_str(), set_file.c_str(), Floor::codec) != nullptr;
  });
}

void count_commits(Counter &counter, const Workspace &workspace) {
  const std::string set_file = workspace.set_file();
  for (Mode mode : {Mode::client, Mode::server}) {
    const std::string name = mode == Mode::client ? "commit_client" : "commit_server";
    if (!counter.wants(name)) continue;
    OneIdCommit change(mode);
    counter.count(name, [&] { return change.run(); });
  }
  if (counter.wants("commit_long_list") || counter.wants("commit_long_list.floor")) {
    OneIdCommit change(Mode::client, ChangedList::ca_of_client_set);
    // The caller's copy of the set and of its list are not counted.
    counter.count(
        "commit_long_list", [&] { return change.commit(); }, [&] { change.edit(); });
    auto registry =
        BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str(), Floor::codec);
    counter.count("commit_long_list.floor", [&] {
      return BareRegistry::count_differences(change.original(), change.shortened()) == 1 &&
             registry->rewrite(set_file.c_str());
    });
    workspace.restore_set_file();
  }
  if (!counter.wants("commit.floor") && !counter.wants("commit.codec_floor")) return;
  Workspace::current().open(Mode::closed);
  for (Floor floor : {Floor::bare, Floor::codec}) {
    auto registry =
        BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str(), floor);
    counter.count(floor == Floor::bare ? "commit.floor" : "commit.codec_floor",
                  [&] { return registry->rewrite(set_file.c_str()); });
  }
  workspace.restore_set_file();
}

void count_init_set(Counter &counter, Workspace &workspace) {
  if (!counter.wants("cert_set_init_set")) return;
  workspace.open(Mode::client);
  const std::string root = std::string(g_getenv("VEVARODEROV_BASE")) + "/certs/";
  // The new set and its directory go again before each run.
  counter.count(
      "cert_set_init_set",
      [] { return cert_set_init_set(kNewSet, "event", "client", "http") != nullptr; },
      [&] {
        CertSet *set = cert_set_lookup(kNewSet);
        if (set == nullptr) return;
        rmdir((root + cert_set_get_path(set)).c_str());
        cert_set_destroy_set(cert_set_remove_set(kNewSet));
      });
}

// One commit per client event set, each run from the generated registry.
void count_walks(Counter &counter, Workspace &workspace) {
  counter.count(
      "ca_walk", [] { return cert_set_use_all_ca_certs_add(kSharedCa) == 0; },
      [&] {
        workspace.open(Mode::closed);
        workspace.restore_set_file();
        workspace.open(Mode::client);
        answer_in_process();
      });
  workspace.open(Mode::closed);
  for (Floor floor : {Floor::bare, Floor::codec}) {
    std::unique_ptr<BareRegistry> registry;
    counter.count(
        floor == Floor::bare ? "ca_walk.floor" : "ca_walk.codec_floor",
        [&] { return registry->share_ca(kSharedCa, workspace.set_file().c_str()); },
        [&] {
          workspace.restore_set_file();
          registry = BareRegistry::load(workspace.properties_file().c_str(),
                                        workspace.set_file().c_str(), floor);
        });
  }
  workspace.restore_set_file();
}

IdForm id_form(const char *text) {
  if (std::strcmp(text, "short") == 0) return IdForm::short_ids;
  if (std::strcmp(text, "hex40") == 0) return IdForm::hex40;
  return IdForm::mixed;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SETS CAS IDS CLIENT_SETS [CASE...]\n", argv[0]);
    return 2;
  }
  const RegistryShape shape{static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)),
                            static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)),
                            id_form(argv[3]),
                            static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10))};
  Counter counter(argc, argv);
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  count_loads(counter, workspace);
  count_commits(counter, workspace);
  count_init_set(counter, workspace);
  count_walks(counter, workspace);
  workspace.discard();
  return 0;
}
