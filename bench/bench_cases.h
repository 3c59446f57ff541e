// The benchmark families, registered per registry shape. Each operation of
// the library runs beside its floor, on the same files, in the same run.
#ifndef ROZEDUZARI_BENCH_BENCH_CASES_H
#define ROZEDUZARI_BENCH_BENCH_CASES_H

#include <benchmark/benchmark.h>

#include <string>

#include "registry_shape.h"

namespace bench {

// Median over repetitions, in milliseconds.
benchmark::internal::Benchmark *configure(benchmark::internal::Benchmark *b, int repetitions);
// The same for a benchmark timed with paired_timing.h.
benchmark::internal::Benchmark *configure_paired(benchmark::internal::Benchmark *b,
                                                 int repetitions);
std::string case_name(const char *operation, const RegistryShape &shape);

// cert_set_init beside the bare load, with the peak memory of both.
void register_init(const RegistryShape &shape);
// cert_set_init_set, cert_set_is_in_use, cert_set_lookup, cert_set_names.
void register_queries(const RegistryShape &shape);
// A one-id commit in client and in server mode, each beside the bare rewrite.
void register_commit(const RegistryShape &shape);
// A one-id change to a client event set's list of shape.cas CA ids, beside
// the codec rewrite and a GHashTable comparison of the two lists.
void register_long_list_commit(const RegistryShape &shape);
// cert_set_use_all_ca_certs_add beside one bare rewrite per client event set.
void register_sharing(const RegistryShape &shape, int repetitions);

// Commits and the CA walk on a base directory made in root, in wall time,
// beside the fsync pair of a file of the set file's size.
void register_disk(const std::string &root, unsigned max_sets);

// keyfile_encode and keyfile_decode per call, beside g_strdup or the same
// allocation with one pass over the bytes.
void register_codec();

}  // namespace bench

#endif
