// How heavy the reliability runs are: each count can be set through an
// environment variable, and drops to its quick value when ROZEDUZARI_QUICK=1
// or when the tests run under valgrind or an emulator.
#ifndef ROZEDUZARI_TESTS_RELIABILITY_RUN_COUNTS_H
#define ROZEDUZARI_TESTS_RELIABILITY_RUN_COUNTS_H

namespace reliability {

bool quick_run();
// True when the tests run under an emulator, where every process is many
// times slower.
bool emulated_run();
// The variable's value when it is a positive number, else normal or quick.
int run_count(const char *variable, int normal, int quick);

}  // namespace reliability

#endif
