// The enable and disable operations that a commit queues for a change of one
// set, worked out the way the commit does: per kind (cert, ca, trusted), the
// ids of the old list that the new one lacks are disabled with the old path;
// then, per kind, the ids of the new list that the old one lacks are enabled
// with the new path. Every removal comes before every addition.
#ifndef CERTSET_SET_OPERATIONS_H
#define CERTSET_SET_OPERATIONS_H

#include <string>
#include <vector>

#include "json_writer.h"
#include "rozeduzari.h"

namespace certset {

struct Operation {
  bool enable;
  const char *kind;
  std::string id;
  std::string path;
};

// Either set may be NULL (a new set, a removal).
std::vector<Operation> planned_operations(const CertSet *old_set, const CertSet *new_set);

// One line each: "disable  cert  ID  PATH".
std::string operations_text(const std::vector<Operation> &operations);
// "N operations, applied directly" and the like, after a commit.
std::string commit_note(size_t count, bool service_updated);
// An array of {"action", "kind", "id", "path"}.
void write_operations(JsonWriter &json, const std::vector<Operation> &operations);

}  // namespace certset

#endif
