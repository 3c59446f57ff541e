// Commits: one changed id, and one CA shared with every client event set.
#include <glib.h>

#include <string>

#include "bare_registry.h"
#include "bench_cases.h"
#include "commit_case.h"
#include "paired_timing.h"
#include "rozeduzari.h"
#include "vedevizevuZ_control.h"
#include "workspace.h"

namespace bench {
namespace {

constexpr int kRepetitions = 5;

// Each iteration commits a change of one id, beside a bare and a codec
// rewrite of the file.
void commit(benchmark::State &state, RegistryShape shape, Mode mode) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  const std::string set_file = workspace.set_file();
  OneIdCommit change(mode);
  auto bare = BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str());
  auto codec =
      BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str(), Floor::codec);
  FloorClock floor;
  FloorClock codec_floor("codec_floor_ms");
  for (auto _ : state) {
    time_operation(state, [&] {
      if (!change.run()) state.SkipWithError("cert_set_write failed");
    });
    floor.time([&] {
      if (!bare->rewrite(set_file.c_str())) state.SkipWithError("bare rewrite failed");
    });
    codec_floor.time([&] {
      if (!codec->rewrite(set_file.c_str())) state.SkipWithError("codec rewrite failed");
    });
  }
  floor.report(state);
  codec_floor.report(state);
}

// A change of one CA id in a list of shape.cas ids, beside the codec
// rewrite with a GHashTable comparison of the two lists. Timed is
// cert_set_write alone: the caller's copy of the set and of its new list,
// which a floor does not make, happen before.
void commit_long_list(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  const std::string set_file = workspace.set_file();
  OneIdCommit change(Mode::client, ChangedList::ca_of_client_set);
  auto codec =
      BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str(), Floor::codec);
  FloorClock floor;
  for (auto _ : state) {
    change.edit();
    time_operation(state, [&] {
      if (!change.commit()) state.SkipWithError("cert_set_write failed");
    });
    floor.time([&] {
      if (BareRegistry::count_differences(change.original(), change.shortened()) != 1 ||
          !codec->rewrite(set_file.c_str()))
        state.SkipWithError("codec rewrite failed");
    });
  }
  floor.report(state);
}

void commit_client(benchmark::State &state, RegistryShape shape) {
  commit(state, shape, Mode::client);
}

void commit_server(benchmark::State &state, RegistryShape shape) {
  commit(state, shape, Mode::server);
}

// Every iteration starts both from the generated registry, loaded outside
// the timing.
void share(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::closed);
  answer_in_process();
  const std::string properties = workspace.properties_file();
  const std::string set_file = workspace.set_file();
  FloorClock floor;
  FloorClock codec_floor("codec_floor_ms");
  for (auto _ : state) {
    workspace.restore_set_file();
    workspace.open(Mode::client);
    time_operation(state, [&] {
      if (cert_set_use_all_ca_certs_add(kSharedCa) != 0)
        state.SkipWithError("cert_set_use_all_ca_certs_add failed");
    });
    workspace.open(Mode::closed);

    workspace.restore_set_file();
    auto bare = BareRegistry::load(properties.c_str(), set_file.c_str());
    floor.time([&] {
      if (!bare->share_ca(kSharedCa, set_file.c_str())) state.SkipWithError("bare rewrite failed");
    });

    workspace.restore_set_file();
    auto codec = BareRegistry::load(properties.c_str(), set_file.c_str(), Floor::codec);
    codec_floor.time([&] {
      if (!codec->share_ca(kSharedCa, set_file.c_str()))
        state.SkipWithError("codec rewrite failed");
    });
  }
  floor.report(state);
  codec_floor.report(state);
  state.counters["commits"] = shape.client_set_count();
  workspace.restore_set_file();
}

}  // namespace

void register_commit(const RegistryShape &shape) {
  configure_paired(
      benchmark::RegisterBenchmark(case_name("commit_client", shape).c_str(), commit_client, shape),
      kRepetitions);
  configure_paired(
      benchmark::RegisterBenchmark(case_name("commit_server", shape).c_str(), commit_server, shape),
      kRepetitions);
}

void register_long_list_commit(const RegistryShape &shape) {
  configure_paired(benchmark::RegisterBenchmark(case_name("commit_long_ca_list", shape).c_str(),
                                                commit_long_list, shape),
                   kRepetitions);
}

void register_sharing(const RegistryShape &shape, int repetitions) {
  configure_paired(benchmark::RegisterBenchmark(
                       case_name("cert_set_use_all_ca_certs_add", shape).c_str(), share, shape),
                   repetitions);
}

}  // namespace bench
