// An operation and its floor timed in turn, in every iteration of one
// benchmark, so that both meet the same machine: on a shared machine the
// load drifts between two benchmarks run one after the other. The
// operation's time is the benchmark's (manual) time, each floor's goes into
// a counter ("floor_ms", "codec_floor_ms"); all are CPU time of the thread.
#ifndef ROZEDUZARI_BENCH_PAIRED_TIMING_H
#define ROZEDUZARI_BENCH_PAIRED_TIMING_H

#include <benchmark/benchmark.h>
#include <time.h>

namespace bench {

inline double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Accumulates the floor's time over the iterations of one run.
class FloorClock {
 public:
  explicit FloorClock(const char *counter = "floor_ms") : counter_(counter) {}
  template <typename Work>
  void time(Work work) {
    const double start = thread_cpu_seconds();
    work();
    seconds_ += thread_cpu_seconds() - start;
  }
  void report(benchmark::State &state) const {
    state.counters[counter_] =
        benchmark::Counter(seconds_ * 1e3, benchmark::Counter::kAvgIterations);
  }

 private:
  const char *counter_;
  double seconds_ = 0;
};

// Times work as this iteration's manual time.
template <typename Work>
void time_operation(benchmark::State &state, Work work) {
  const double start = thread_cpu_seconds();
  work();
  state.SetIterationTime(thread_cpu_seconds() - start);
}

}  // namespace bench

#endif
