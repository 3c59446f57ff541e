// One program for every benchmark: the registry shapes and what runs on each.
// "--max-sets=N" leaves out the larger registries; "--disk-dir=DIR" adds the
// commits timed in wall time on a base directory made in DIR;
// "--tune-allocator" keeps freed memory in the process (see below);
// "--max-repetitions=N" runs at most N repetitions of each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "peak_memory.h"
#include "workspace.h"

namespace bench {

namespace {
// --max-repetitions=N: no benchmark runs more repetitions than N.
int max_repetitions = 0;
}  // namespace

benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions) {
  if (max_repetitions > 0 && repetitions > max_repetitions) repetitions = max_repetitions;
  // Every repetition goes into the JSON output, so that the spread of the
  // repetitions and of the ratios can be read from it; the console shows
  // the aggregates.
  return b->Repetitions(repetitions)
      ->DisplayAggregatesOnly(true)
      ->ComputeStatistics("min",
                          [](const std::vector<double> &v) {
                            double least = v.front();
                            for (double x : v) least = x < least ? x : least;
                            return least;
                          })
      ->MinTime(0.1)
      ->Unit(benchmark::kMillisecond);
}

benchmark::internal::Benchmark *configure_paired(benchmark::internal::Benchmark *b,
                                                 int repetitions) {
  return configure(b, repetitions)->UseManualTime();
}

std::string case_name(const char *operation, const RegistryShape &shape) {
  return std::string(operation) + "/" + shape.label();
}

namespace {

const unsigned kSizes[] = {10, 100, 1000, 10000, 100000};
// A walk over every client event set commits once per set: a third of a
// large registry is too many commits, so large registries get this many.
constexpr unsigned kSparseClientSets = 10;

void register_all(unsigned max_sets, const std::string &disk_dir) {
  register_codec();
  for (unsigned cas : {10u, 100u, 1000u}) {
    for (unsigned sets : kSizes) {
      // Three million list elements at most: 80 MB of set file.
      if (sets > max_sets || static_cast<unsigned long>(sets) * cas > 10000000ul) continue;
      const RegistryShape shape{sets, cas};
      register_init(shape);
      register_commit(shape);
      register_queries(shape);
      if (cas == 10 && sets <= 1000) register_sharing(shape, sets == 1000 ? 3 : 5);
    }
  }
  for (unsigned sets : {1000u, 10000u, 100000u}) {
    if (sets <= max_sets)
      register_sharing(RegistryShape{sets, 10, IdForm::mixed, kSparseClientSets}, 3);
  }
  // The registry of the device: about 30 sets, a third of them client event
  // sets, and 150 CA ids of 40 hex digits.
  const RegistryShape device{30, 150, IdForm::hex40};
  register_init(device);
  register_commit(device);
  register_sharing(device, 5);
  // A long list changed: 30 sets whose client event sets hold 1,000 and
  // 10,000 CA ids.
  for (unsigned cas : {1000u, 10000u}) register_long_list_commit(RegistryShape{30, cas});
  // The same registry with ids of one form only.
  if (max_sets >= 10000) {
    for (IdForm ids : {IdForm::short_ids, IdForm::hex40}) {
      const RegistryShape shape{10000, 100, ids};
      register_init(shape);
      register_commit(shape);
    }
  }
  if (!disk_dir.empty()) register_disk(disk_dir, max_sets);
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  const int child = bench::run_peak_child(argc, argv);
  if (child >= 0) return child;
  unsigned max_sets = 100000;
  std::string disk_dir;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max-sets=", 11) == 0) {
      max_sets = static_cast<unsigned>(std::strtoul(argv[i] + 11, nullptr, 10));
    } else if (std::strncmp(argv[i], "--max-repetitions=", 18) == 0) {
      bench::max_repetitions = std::atoi(argv[i] + 18);
    } else if (std::strncmp(argv[i], "--disk-dir=", 11) == 0) {
      disk_dir = argv[i] + 11;
    } else if (std::strcmp(argv[i], "--tune-allocator") == 0) {
      // Freed memory stays with the process, so that every iteration after
      // the first finds its pages mapped. A program using the library does
      // not do this, so the figures are taken without it unless asked.
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
      mallopt(M_MMAP_THRESHOLD, 32 << 20);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  bench::register_all(max_sets, disk_dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::Workspace::current().discard();
  return 0;
}
