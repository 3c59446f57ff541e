/*
 * Works out what changes between two versions of a set, as disable and enable operations, and
 * renders that plan as a text table, as JSON or as a short note. Planning runs one one-way
 * comparison twice with the sets swapped, and only reads the sets.
 */
#include "set_operations.h"

#include <algorithm>

#include "set_members.h"
#include "text_output.h"

namespace certset {

namespace {

bool holds(const MemberList &list, const std::string &id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

MemberList list_of(const CertSet *set, const Kind &kind) {
  return set ? members(set, kind) : std::nullopt;
}

// Lists the ids that from holds and to lacks, under the path of from. A null to, or one without a
// list of that kind, lacks every id, so all of from is listed.
void add_changes(std::vector<Operation> &out, bool enable, const CertSet *from, const CertSet *to) {
  if (from == nullptr) return;
  const std::string path = cert_set_get_path(from) ? cert_set_get_path(from) : "";
  for (const Kind &kind : kinds()) {
    const MemberList walked = members(from, kind);
    const MemberList other = list_of(to, kind);
    if (!walked) continue;
    for (const std::string &id : *walked)
      if (!holds(other, id)) out.push_back({enable, kind.name, id, path});
  }
}

}  // namespace

std::vector<Operation> planned_operations(const CertSet *old_set, const CertSet *new_set) {
  std::vector<Operation> operations;
  // Disables come before enables. With certs a, b in the old set and b, c in the new, this call
  // adds disable a and the next enable c; a null old set leaves only enables.
  add_changes(operations, false, old_set, new_set);
  add_changes(operations, true, new_set, old_set);
  return operations;
}

std::string operations_text(const std::vector<Operation> &operations) {
  TextTable table;
  for (const Operation &op : operations)
    table.add({op.enable ? "enable" : "disable", op.kind, printable(op.id), printable(op.path)});
  return table.text();
}

std::string commit_note(size_t count, bool service_updated) {
  if (count == 0) return "no operations";
  return std::to_string(count) + (count == 1 ? " operation" : " operations") +
         (service_updated ? ", applied by the certificate service" : ", applied directly");
}

void write_operations(JsonWriter &json, const std::vector<Operation> &operations) {
  json.begin_array();
  for (const Operation &op : operations)
    json.begin_object()
        .key("action")
        .string(op.enable ? "enable" : "disable")
        .key("kind")
        .string(op.kind)
        .id("id", op.id)
        .key("path")
        .string(op.path)
        .end_object();
  json.end_array();
}

}  // namespace certset
