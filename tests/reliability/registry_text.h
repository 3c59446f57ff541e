// One text for a registry state, so that what a process holds in memory and
// what a set file holds can be compared as strings: one line per set, sorted
// by name, with its path, uid and the three lists ("-" for no list).
#ifndef ROZEDUZARI_TESTS_RELIABILITY_REGISTRY_TEXT_H
#define ROZEDUZARI_TESTS_RELIABILITY_REGISTRY_TEXT_H

#include <map>
#include <optional>
#include <string>

namespace reliability {

// Set name -> its line, without the name.
using SetLines = std::map<std::string, std::string>;

// The sets of the open registry (none while it is closed).
SetLines registry_sets();
// The sets of a set file as the loader would read them; nullopt when the
// file does not load or one of its values does not read or decode.
std::optional<SetLines> set_file_sets(const std::string &path);

std::string to_text(const SetLines &sets);
std::string registry_text();

// True when every set of state is, as a whole, its version in before or in
// after (present or absent as in one of them): what a sequence of commits,
// each of one set, can leave behind.
bool is_per_set_mix(const SetLines &state, const SetLines &before, const SetLines &after);

}  // namespace reliability

#endif
