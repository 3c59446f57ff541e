// Loading the registry, creating a set, and the queries.
#include <glib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bare_registry.h"
#include "bench_cases.h"
#include "paired_timing.h"
#include "peak_memory.h"
#include "rozeduzari.h"
#include "workspace.h"

namespace bench {
namespace {

constexpr int kRepetitions = 5;
constexpr char kNewSet[] = "bench-new-set";

// Measured once per load and shape: the function runs once per repetition.
void report_peak(benchmark::State &state, const char *load, const std::string &counter) {
  static std::map<std::string, PeakMemory> measured;
  const std::string key = std::string(load) + "/" + Workspace::current().shape().label();
  auto found = measured.find(key);
  if (found == measured.end()) found = measured.emplace(key, measure_peak(load)).first;
  const PeakMemory &peak = found->second;
  state.counters[counter + "_before_kib"] = static_cast<double>(peak.before_kib);
  state.counters[counter + "_peak_kib"] = static_cast<double>(peak.peak_kib);
}

// The lock, both files and all tables, and the teardown that the next load
// would otherwise do; beside the bare and the codec load and their teardown.
void init(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::closed);
  const std::string properties = workspace.properties_file();
  const std::string set_file = workspace.set_file();
  FloorClock floor;
  FloorClock codec_floor("codec_floor_ms");
  for (auto _ : state) {
    time_operation(state, [&] {
      if (cert_set_init(0) != 0) state.SkipWithError("cert_set_init failed");
      cert_set_destroy();
    });
    floor.time([&] {
      auto registry = BareRegistry::load(properties.c_str(), set_file.c_str());
      if (registry == nullptr) state.SkipWithError("bare load failed");
      benchmark::DoNotOptimize(registry);
    });
    codec_floor.time([&] {
      auto registry = BareRegistry::load(properties.c_str(), set_file.c_str(), Floor::codec);
      if (registry == nullptr) state.SkipWithError("codec load failed");
      benchmark::DoNotOptimize(registry);
    });
  }
  floor.report(state);
  codec_floor.report(state);
  report_peak(state, "init", "rss");
  report_peak(state, "floor", "floor_rss");
}

// A new client event set: the index scan over every set, the directory, and
// every CA. The set and its directory go again outside the timing.
void init_set(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::client);
  const std::string root = std::string(g_getenv("VEVARODEROV_BASE")) + "/certs/";
  for (auto _ : state) {
    CertSet *set = cert_set_init_set(kNewSet, "event", "client", "http");
    if (set == nullptr) {
      state.SkipWithError("cert_set_init_set failed");
      break;
    }
    state.PauseTiming();
    rmdir((root + cert_set_get_path(set)).c_str());
    cert_set_destroy_set(cert_set_remove_set(kNewSet));
    state.ResumeTiming();
  }
}

// A CA held by client event sets only: the walk visits every set.
void is_in_use(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::client);
  const std::string id = ca_id(shape, 0);
  for (auto _ : state) {
    if (cert_set_is_in_use(id.c_str()) != 0) state.SkipWithError("unexpected answer");
  }
}

void lookup(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::client);
  // Names spread over the registry, so that the lookups do not all hit one
  // warm entry.
  std::vector<std::string> names;
  for (unsigned k = 0; k<shape.sets; k += shape.sets> 1024 ? shape.sets / 1024 : 1)
    names.push_back(set_name(k));
  size_t next = 0;
  for (auto _ : state) {
    if (cert_set_lookup(names[next].c_str()) == nullptr) state.SkipWithError("set not found");
    next = next + 1 == names.size() ? 0 : next + 1;
  }
}

void names(benchmark::State &state, RegistryShape shape) {
  Workspace &workspace = Workspace::current();
  workspace.use(shape);
  workspace.open(Mode::client);
  for (auto _ : state) g_strfreev(cert_set_names());
}

}  // namespace

void register_init(const RegistryShape &shape) {
  configure_paired(
      benchmark::RegisterBenchmark(case_name("cert_set_init", shape).c_str(), init, shape),
      kRepetitions);
}

void register_queries(const RegistryShape &shape) {
  configure(
      benchmark::RegisterBenchmark(case_name("cert_set_init_set", shape).c_str(), init_set, shape),
      kRepetitions);
  configure(benchmark::RegisterBenchmark(case_name("cert_set_is_in_use", shape).c_str(), is_in_use,
                                         shape),
            kRepetitions);
  configure(
      benchmark::RegisterBenchmark(case_name("cert_set_lookup", shape).c_str(), lookup, shape),
      kRepetitions);
  configure(benchmark::RegisterBenchmark(case_name("cert_set_names", shape).c_str(), names, shape),
            kRepetitions);
}

}  // namespace bench
