// "Did you mean": the known word nearest to one that was mistyped.
#ifndef CERTSET_SUGGESTION_H
#define CERTSET_SUGGESTION_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certset {

// The candidate that typed most likely meant: one that typed begins (as
// "rep" of "repair") when no other does, else the nearest within two edits
// (a letter left out, added, changed, or two letters swapped), when that is
// closer than the word is long. Nothing when no candidate is that near or
// two are equally near.
std::optional<std::string> nearest_word(std::string_view typed,
                                        const std::vector<std::string> &candidates);

// "; did you mean 'WORD'?" for nearest_word(), or "".
std::string did_you_mean(std::string_view typed, const std::vector<std::string> &candidates);

}  // namespace certset

#endif
