/*
 * Splits the IDS argument in one pass, undoing escapes as it goes, and gives up at the first
 * malformed id.
 */
#include "id_list.h"

namespace certset {

std::optional<std::vector<std::string>> parse_id_list(const std::string &text, std::string &error) {
  std::vector<std::string> ids;
  if (text.empty()) return ids;
  std::string id;
  // Runs one step past the end, which acts as a last comma: "a,b\,c" gives "a" and "b,c", while
  // "a," fails on an empty id.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      if (id.empty()) {
        error = "empty id in '" + text + "'";
        return std::nullopt;
      }
      ids.push_back(id);
      id.clear();
    } else if (text[i] == '\\') {
      if (i + 1 == text.size() || (text[i + 1] != ',' && text[i + 1] != '\\')) {
        error = "'\\' must be followed by ',' or '\\' in '" + text + "'";
        return std::nullopt;
      }
      id += text[++i];
    } else {
      id += text[i];
    }
  }
  return ids;
}

}  // namespace certset
