/*
 * Renders one set view as text and as JSON members. The lists of a view are matched to kinds() by
 * index, and a list that is absent is kept apart from an empty one, both in the text and in the
 * JSON counts. The text passes names, paths and ids through printable(); the JSON writer gets them
 * as stored.
 */
#include "set_output.h"

#include "text_output.h"

namespace certset {

std::string count_text(const MemberList &list) { return list ? std::to_string(list->size()) : "-"; }

void write_set_fields(JsonWriter &json, const SetView &view, bool counts_only) {
  json.id("name", view.name).key("path").string(view.path).key("uid").number(view.uid);
  for (size_t i = 0; i < kinds().size(); ++i) {
    const MemberList &list = view.lists[i];
    if (!counts_only) {
      json.ids(kinds()[i].name, list);
      continue;
    }
    json.key(kinds()[i].name);
    if (list) {
      json.number(static_cast<long long>(list->size()));
    } else {
      // No list gives null, where an empty one gives 0.
      json.null();
    }
  }
}

std::string set_text(const SetView &view, const std::optional<std::string> &function) {
  TextTable table;
  table.add({"name", printable(view.name)});
  table.add({"path", printable(view.path)});
  table.add({"uid", std::to_string(view.uid)});
  table.add({"function", function ? printable(*function) : "-"});
  std::string ids;
  for (size_t i = 0; i < kinds().size(); ++i) {
    const MemberList &list = view.lists[i];
    // No list stays "none"; lists of 0, 1 and 3 ids give "empty", "1 id" and "3 ids".
    std::string summary = "none";
    if (list && list->empty()) summary = "empty";
    if (list && !list->empty())
      summary = std::to_string(list->size()) + (list->size() == 1 ? " id" : " ids");
    table.add({kinds()[i].name, summary});
  }
  // Ids stay out of the table, so that a long one cannot widen its column.
  std::string out = table.text();
  // The ids below their kind, in stored order.
  for (size_t i = 0; i < kinds().size(); ++i) {
    const MemberList &list = view.lists[i];
    if (!list || list->empty()) continue;
    out += std::string(kinds()[i].name) + ":\n";
    for (const std::string &id : *list) out += "  " + printable(id) + "\n";
  }
  return out;
}

}  // namespace certset
