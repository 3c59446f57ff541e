/*
 * Copies the library's set records into C++ values that own their strings, and member lists back
 * into C vectors. One table pairs each kind with its library calls; kinds_of and view_of walk it,
 * so its order is also that of SetView::lists.
 */
#include "set_members.h"

#include <algorithm>
#include <cstdio>

#include "properties_ids.h"
#include "suggestion.h"
#include "text_output.h"

namespace certset {

namespace {

// Copies a vector that the library handed out, and frees it.
std::vector<std::string> take(char **vector) {
  // Owned before the copying starts, so that an exception from emplace_back cannot leak the
  // vector. NULL gives an empty result.
  UniqueStrv owned(vector);
  std::vector<std::string> out;
  for (char **p = owned.get(); p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace

const std::array<Kind, 3> &kinds() {
  // The order matters beyond output: check_registry's search for lacking CAs reads lists[1] as the
  // ca list.
  static const std::array<Kind, 3> table = {{
      {"cert", cert_set_get_cert, cert_set_insert_cert, cert_set_is_cert},
      {"ca", cert_set_get_ca, cert_set_insert_ca, cert_set_is_ca},
      {"trusted", cert_set_get_trusted, cert_set_insert_trusted, cert_set_is_trusted},
  }};
  return table;
}

std::vector<std::string> kinds_of(const std::string &id) {
  std::vector<std::string> names;
  for (const Kind &kind : kinds())
    if (kind.known(id.c_str())) names.emplace_back(kind.name);
  return names;
}

MemberList members(const CertSet *set, const Kind &kind) {
  char **vector = kind.get(set);
  // take would turn NULL into an empty list, and the difference between no list and an empty one
  // would be lost.
  if (vector == nullptr) return std::nullopt;
  return take(vector);
}

UniqueStrv to_strv(const MemberList &list) {
  if (!list) return nullptr;
  // The extra zeroed slot is the terminating NULL, so an empty list becomes a vector holding just
  // NULL, not nullptr.
  char **vector = g_new0(char *, list->size() + 1);
  for (size_t i = 0; i < list->size(); ++i) vector[i] = g_strdup((*list)[i].c_str());
  return UniqueStrv(vector);
}

SetView view_of(const CertSet *set) {
  SetView view;
  view.name = set->name;
  const char *path = cert_set_get_path(set);
  view.path = path ? path : "";
  view.uid = cert_set_get_uid(set);
  for (size_t i = 0; i < kinds().size(); ++i) view.lists[i] = members(set, kinds()[i]);
  return view;
}

std::vector<std::string> sorted_set_names() { return sorted(take(cert_set_names())); }
std::vector<std::string> set_names_in_table_order() { return take(cert_set_names()); }
std::vector<std::string> sorted_cert_ids() { return sorted(take(cert_set_get_all_cert_ids())); }

bool warn_if_unknown_id(const char *command, const std::string &id) {
  if (!kinds_of(id).empty()) return false;
  std::string unread;
  // When the file's ids cannot be had, the warning is still printed, only without a suggestion.
  const std::vector<std::string> known =
      properties_file_ids(unread).value_or(std::vector<std::string>{});
  std::fprintf(stderr, "certset: %s: warning: '%s' is no id that the properties file lists%s\n",
               command, printable(id).c_str(), did_you_mean(id, known).c_str());
  return true;
}

bool is_client_event_path(const std::string &path) {
  // A plain substring test: "a/event/client/httpd/0" matches too.
  for (const char *text : {"event/client/http", "event/client/smtp", "event/client/ftp"})
    if (path.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace certset
