// certsvc's journal in the service benchmark: its cost beside the same
// requests without it, on a disk and in memory, and certsvc's system calls
// and time per op beside an openat/unlinkat floor (journal_bench.cc).
#ifndef ROZEDUZARI_BENCH_JOURNAL_BENCH_H
#define ROZEDUZARI_BENCH_JOURNAL_BENCH_H

// Prints the tables, with requests samples of each small request.
void print_journal_figures(const char *certsvc, int requests);

#endif
