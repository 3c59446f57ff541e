// How a set and its lists look in text and in JSON.
#ifndef CERTSET_SET_OUTPUT_H
#define CERTSET_SET_OUTPUT_H

#include <optional>
#include <string>

#include "json_writer.h"
#include "set_members.h"

namespace certset {

// "-" for no list, else the number of ids.
std::string count_text(const MemberList &list);
// The set's fields as members of the JSON object being written; the lists
// in full, or as counts.
void write_set_fields(JsonWriter &json, const SetView &view, bool counts_only);
// The show block: name, path, uid, function, then each list.
std::string set_text(const SetView &view, const std::optional<std::string> &function);

}  // namespace certset

#endif
