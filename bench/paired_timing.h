// An operation and its floor timed in turn, in every iteration of one
// benchmark, so that both meet the same machine: on a shared machine the
// load drifts between two benchmarks run one after the other. The
// operation's time is the benchmark's (manual) time, each floor's goes into
// a counter ("floor_ms", "codec_floor_ms"); all are CPU time of the thread,
// or wall time where the disk is part of what is measured.
#ifndef ROZEDUZARI_BENCH_PAIRED_TIMING_H
#define ROZEDUZARI_BENCH_PAIRED_TIMING_H

#include <benchmark/benchmark.h>
#include <time.h>

namespace bench {

enum class Clock { thread_cpu, wall };

inline double clock_seconds(Clock clock) {
  timespec now;
  clock_gettime(clock == Clock::wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double thread_cpu_seconds() { return clock_seconds(Clock::thread_cpu); }

// Accumulates the floor's time over the iterations of one run.
class FloorClock {
 public:
  explicit FloorClock(const char *counter = "floor_ms", Clock clock = Clock::thread_cpu)
      : counter_(counter), clock_(clock) {}
  template <typename Work>
  void time(Work work) {
    const double start = clock_seconds(clock_);
    work();
    seconds_ += clock_seconds(clock_) - start;
  }
  void report(benchmark::State &state) const {
    state.counters[counter_] =
        benchmark::Counter(seconds_ * 1e3, benchmark::Counter::kAvgIterations);
  }

 private:
  const char *counter_;
  const Clock clock_;
  double seconds_ = 0;
};

// Times work as this iteration's manual time.
template <typename Work>
void time_operation(benchmark::State &state, Work work, Clock clock = Clock::thread_cpu) {
  const double start = clock_seconds(clock);
  work();
  state.SetIterationTime(clock_seconds(clock) - start);
}

}  // namespace bench

#endif
