// What the registry fuzz targets share: one temporary base directory per
// process for the host platform, the input split into the two key files, and
// a snapshot of the registry to compare loads with.
#ifndef ROZEDUZARI_FUZZ_FUZZ_BASE_H
#define ROZEDUZARI_FUZZ_FUZZ_BASE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fuzz_support {

// The properties file comes first, then kSeparator, then the set file.
constexpr uint8_t kSeparator = 0;

// Makes the base directory and its certificate root once, points the host
// platform at it and silences the library's warnings; GLib criticals (an API
// misused, such as a group name that cannot be written) abort.
void setup_base();

// Writes both files of one input into the base directory and clears the
// host platform's error record.
void write_input(const uint8_t *data, size_t size);

using IdList = std::optional<std::vector<std::string>>;  // nullopt: no list

struct SetSnapshot {
  std::string path;
  int uid;
  IdList cert, ca, trusted;
  bool operator==(const SetSnapshot &other) const;
};

// Every registered set by name, with its lists in stored order.
std::map<std::string, SetSnapshot> snapshot_registry();

}  // namespace fuzz_support

#endif
