// The registries the benchmarks run on: how many sets, how many CA ids, and
// what the ids look like. A registry is written once per shape, as text.
#ifndef ROZEDUZARI_BENCH_REGISTRY_SHAPE_H
#define ROZEDUZARI_BENCH_REGISTRY_SHAPE_H

#include <string>

namespace bench {

// Short names ("ca17"), 40 hex digits (a fingerprint), or both in turn.
enum class IdForm { mixed, short_ids, hex40 };

struct RegistryShape {
  unsigned sets;
  unsigned cas;
  IdForm ids = IdForm::mixed;
  // 0: every third set is a client event set and holds every CA. Otherwise
  // only this many are, spread over the registry, so that a walk over all
  // of them stays affordable in a large registry.
  unsigned client_sets = 0;

  unsigned client_set_count() const;
  bool is_client_set(unsigned k) const;
  // "sets:1000/cas:10/ids:mixed", with "/client:30" for a sparse shape.
  std::string label() const;
};

// Certificates of the other two kinds in every registry.
constexpr unsigned kCertIds = 10;
constexpr unsigned kTrustedIds = 10;

std::string ca_id(const RegistryShape &shape, unsigned i);
std::string set_name(unsigned k);
// A set that is not a client event set, half-way through the file; it holds
// one trusted id.
unsigned middle_plain_set(const RegistryShape &shape);
std::string set_path(const RegistryShape &shape, unsigned k);

// The two files as the library finds them: the properties file with every id
// and its kind, and the set file.
std::string properties_text(const RegistryShape &shape);
std::string set_file_text(const RegistryShape &shape);

}  // namespace bench

#endif
