// Commits: one changed id, and one CA shared with every client event set.
#include <glib.h>

#include <string>

#include "bare_registry.h"
#include "bench_cases.h"
#include "paired_timing.h"
#include "rozeduzari.h"
#include "vedevizevuZ_control.h"
#include "workspace.h"

namespace bench {
namespace {

constexpr int kRepetitions = 5;
// A CA that no set holds yet, in the form of a fingerprint.
constexpr char kSharedCa[] = "0123456789abcdef0123456789abcdef01234567";

// The certificate service, answered in process: every request applies.
int accept_all(const cert_msg_control_op *, size_t, void *) { return 1; }

void answer_in_process() {
  cert_msg_control_reset();
  cert_msg_control_set_handler(accept_all, nullptr);
}

// Takes the trusted id out of a set and puts it back, in turn: each
// iteration commits a change of one id, beside a bare rewrite of the file.
void commit(benchmark::State &state, RegistryShape shape, Mode mode) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(mode);
  answer_in_process();
  const std::string set_file = workspace.set_file();
  auto bare = BareRegistry::load(workspace.properties_file().c_str(), set_file.c_str());
  CertSet *set = cert_set_lookup(set_name(middle_plain_set(shape)).c_str());
  // The set's directory, where the server enables its ids.
  g_mkdir_with_parents(
      (std::string(g_getenv("VEVARODEROV_BASE")) + "/certs/" + cert_set_get_path(set)).c_str(),
      0750);
  char **original = cert_set_get_trusted(set);
  char *none[] = {nullptr};
  bool taken = false;
  const int expected_update = mode == Mode::client ? 1 : 0;
  FloorClock floor;
  for (auto _ : state) {
    time_operation(state, [&] {
      CertSet *before = cert_set_copy_set(set);
      cert_set_insert_trusted(set, taken ? original : none);
      taken = !taken;
      int updated = 0;
      if (cert_set_write(before, set, &updated) != 0 || updated != expected_update)
        state.SkipWithError("cert_set_write failed");
      cert_set_destroy_set(before);
    });
    floor.time([&] {
      if (!bare->rewrite(set_file.c_str())) state.SkipWithError("bare rewrite failed");
    });
  }
  floor.report(state);
  cert_set_insert_trusted(set, original);
  g_strfreev(original);
  workspace.restore_set_file();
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
  }
  floor.report(state);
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

void register_sharing(const RegistryShape &shape, int repetitions) {
  configure_paired(benchmark::RegisterBenchmark(
                       case_name("cert_set_use_all_ca_certs_add", shape).c_str(), share, shape),
                   repetitions);
}

}  // namespace bench
