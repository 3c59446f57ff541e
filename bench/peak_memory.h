// Peak resident memory of one load, each measured in a fresh process so
// that nothing of the benchmark process itself is counted.
#ifndef ROZEDUZARI_BENCH_PEAK_MEMORY_H
#define ROZEDUZARI_BENCH_PEAK_MEMORY_H

namespace bench {

struct PeakMemory {
  long before_kib = 0;  // resident before the load
  long peak_kib = 0;    // highest resident size up to the end of the load
  long growth_kib() const { return peak_kib - before_kib; }
};

// "init" (cert_set_init) or "floor" (the bare GKeyFile load) of the current
// workspace's registry, run by this program started again. Zeros when the
// child fails.
PeakMemory measure_peak(const char *load);

// The child's side: when argv asks for a peak measurement, does it, prints
// the figures and returns the exit status; otherwise -1.
int run_peak_child(int argc, char **argv);

}  // namespace bench

#endif
