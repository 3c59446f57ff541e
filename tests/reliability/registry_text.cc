/*
 * Renders registry states as comparable text from two sources: the library's open registry, and a
 * set file parsed here straight through GKeyFile. Both readers end in set_line, so equal sets give
 * equal lines whichever side they came from, and the sorted map frees to_text from the order of
 * groups in the file. A path or list that does not read makes the whole file count as not loading.
 */
#include "registry_text.h"

#include <glib.h>

#include <vector>

#include "platform/keyfile_codec.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"

namespace reliability {
namespace {

using rozeduzari::UniqueString;
using rozeduzari::UniqueStrv;

// Ids are escaped, so that a comma or a newline in one cannot look like a
// separator.
void append_list(std::string *line, const char *key, char **ids) {
  *line += ' ';
  *line += key;
  *line += '=';
  // An absent list and an empty one stay apart: NULL prints as -, a list without ids as [].
  if (ids == nullptr) {
    *line += '-';
    return;
  }
  *line += '[';
  for (char **id = ids; *id != nullptr; ++id) {
    if (id != ids) *line += ',';
    UniqueString escaped(g_strescape(*id, nullptr));
    *line += escaped.get();
  }
  *line += ']';
}

// A set with path app/server/web/0, uid 0, the one cert c0 and no other lists gives
// path=app/server/web/0 uid=0 cert=[c0] ca=- trusted=-.
std::string set_line(const char *path, int uid, char **cert, char **ca, char **trusted) {
  UniqueString escaped(g_strescape(path ? path : "(null)", nullptr));
  std::string line = std::string("path=") + escaped.get() + " uid=" + std::to_string(uid);
  append_list(&line, "cert", cert);
  append_list(&line, "ca", ca);
  append_list(&line, "trusted", trusted);
  return line;
}

bool key_not_found(const GError *error) {
  return g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

// The decoded list of key; false when it does not read or decode. *ids stays
// NULL when the key is absent.
bool read_list(GKeyFile *file, const char *group, const char *key, UniqueStrv *ids) {
  GError *error = nullptr;
  UniqueStrv encoded(g_key_file_get_string_list(file, group, key, nullptr, &error));
  if (error != nullptr) {
    // Only a missing key is harmless; other errors, such as text that is not UTF-8, make the read
    // fail.
    bool absent = key_not_found(error);
    g_error_free(error);
    return absent;
  }
  if (!encoded) return true;
  std::vector<char *> decoded;
  for (char **element = encoded.get(); *element != nullptr; ++element) {
    char *id = keyfile_decode(*element);
    if (id == nullptr) {
      // These strings are still plain pointers without an owner, so they are freed by hand before
      // giving up.
      for (char *done : decoded) g_free(done);
      return false;
    }
    decoded.push_back(id);
  }
  // The extra zeroed slot ends the vector, so a present key without elements becomes an empty
  // list, not NULL.
  char **vector = g_new0(char *, decoded.size() + 1);
  for (size_t i = 0; i < decoded.size(); ++i) vector[i] = decoded[i];
  ids->reset(vector);
  return true;
}

}  // namespace

SetLines registry_sets() {
  SetLines sets;
  UniqueStrv names(cert_set_names());
  for (char **name = names.get(); *name != nullptr; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    sets[*name] = set_line(set->path, set->uid, set->cert, set->ca, set->trusted);
  }
  return sets;
}

std::optional<SetLines> set_file_sets(const std::string &path) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  SetLines sets;
  UniqueStrv groups(g_key_file_get_groups(file.get(), nullptr));
  for (char **group = groups.get(); *group != nullptr; ++group) {
    GError *error = nullptr;
    UniqueString set_path(g_key_file_get_string(file.get(), *group, "path", &error));
    if (error != nullptr && !key_not_found(error)) {
      g_error_free(error);
      return std::nullopt;
    }
    // GLib wants a NULL error on entry, and error is passed on again for the uid.
    g_clear_error(&error);
    // Skipped before its lists are read, so a broken list in a group without a path does not fail
    // the file.
    if (**group == '\0' || !set_path || *set_path == '\0') continue;
    UniqueStrv cert, ca, trusted;
    if (!read_list(file.get(), *group, "cert", &cert) ||
        !read_list(file.get(), *group, "ca", &ca) ||
        !read_list(file.get(), *group, "trusted", &trusted))
      return std::nullopt;
    // An unreadable uid is 0, as a missing one.
    int uid = g_key_file_get_integer(file.get(), *group, "uid", &error);
    if (error != nullptr) {
      g_error_free(error);
      uid = 0;
    }
    sets[*group] = set_line(set_path.get(), uid, cert.get(), ca.get(), trusted.get());
  }
  return sets;
}

std::string to_text(const SetLines &sets) {
  std::string text;
  for (const auto &[name, line] : sets) {
    UniqueString escaped(g_strescape(name.c_str(), nullptr));
    text += escaped.get();
    text += ": ";
    text += line;
    text += '\n';
  }
  return text;
}

std::string registry_text() { return to_text(registry_sets()); }

// With sets a and b at version 1 before and 2 after, a state of a2 and b1 passes; a3, or a set
// found in neither, fails.
bool is_per_set_mix(const SetLines &state, const SetLines &before, const SetLines &after) {
  auto version = [](const SetLines &sets, const std::string &name) -> std::optional<std::string> {
    auto it = sets.find(name);
    if (it == sets.end()) return std::nullopt;
    return it->second;
  };
  SetLines names = before;
  names.insert(after.begin(), after.end());
  names.insert(state.begin(), state.end());
  for (const auto &entry : names) {
    auto now = version(state, entry.first);
    if (now != version(before, entry.first) && now != version(after, entry.first)) return false;
  }
  return true;
}

}  // namespace reliability
