// The IDS argument: ids separated by commas, "\," a comma and "\\" a
// backslash inside an id; "" is the empty list.
#ifndef CERTSET_ID_LIST_H
#define CERTSET_ID_LIST_H

#include <optional>
#include <string>
#include <vector>

namespace certset {

// The ids, or nullopt with error set.
std::optional<std::vector<std::string>> parse_id_list(const std::string &text, std::string &error);

}  // namespace certset

#endif
