/*
 * Finds the known word that a mistyped one most likely stands for and words it as a hint.
 * nearest_word() first looks for a single longer candidate that begins with the typed text, then
 * falls back to edit_distance() over all of them. did_you_mean() turns the answer into the tail of
 * a message, which is empty when there is no answer.
 */
#include "suggestion.h"

#include <algorithm>

namespace certset {

namespace {

// The optimal string alignment distance. GLib has no edit distance, and the
// words compared are a command's or an option's name, so the quadratic
// table is a few hundred cells.
size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs 1, so "teh" is 1 from "the", not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearest_word(std::string_view typed,
                                        const std::vector<std::string> &candidates) {
  std::vector<std::string> starting;
  for (const std::string &candidate : candidates)
    if (typed.size() >= 2 && candidate.size() > typed.size() &&
        candidate.compare(0, typed.size(), typed) == 0)
      starting.push_back(candidate);
  if (starting.size() == 1) return starting[0];

  std::optional<std::string> best;
  // One more than the largest distance accepted, 2.
  size_t best_distance = 3;
  bool tie = false;
  for (const std::string &candidate : candidates) {
    const size_t distance = edit_distance(typed, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
      tie = false;
    } else if (distance == best_distance) {
      // A nearer candidate found later clears this again.
      tie = true;
    }
  }
  // Without the length check "ab" would match "xy", at distance 2, with no letter in common.
  if (!best || tie || best_distance >= typed.size()) return std::nullopt;
  return best;
}

std::string did_you_mean(std::string_view typed, const std::vector<std::string> &candidates) {
  const std::optional<std::string> word = nearest_word(typed, candidates);
  return word ? "; did you mean '" + *word + "'?" : "";
}

}  // namespace certset
