/*
 * Keeps a registry in four GLib hash tables and writes the set file back from them, as a baseline
 * for the library's loads and saves. load fills the id tables from the properties file, then the
 * table of sets from the set file. rewrite and share_ca work from the table of sets, so group
 * changes made to the file in between are lost at the next rewrite. The floor given to load also
 * governs set_list: ids decoded on the way in are encoded on the way out.
 */
#include "bare_registry.h"

#include <cstring>
#include <vector>

#include "keyfile_codec.h"

namespace bench {
namespace {

// The fields of the library's set record: the name too, which the table's
// key holds. The record's size decides which of glibc's size classes it
// shares with the ids: a record without the name (40 bytes, not 48) fell
// into another one, and took the floor's load of 3,000 sets with 1,000 CA
// ids through the allocator's slow path 1.8 million times less often.
struct BareSet {
  // The same pointer as the key in the table of sets, which frees it; free_bare_set must leave it
  // alone.
  const char *name;
  char *path;
  char **cert;
  char **ca;
  char **trusted;
  int uid;
};

void free_bare_set(gpointer data) {
  auto *set = static_cast<BareSet *>(data);
  g_free(set->path);
  g_strfreev(set->cert);
  g_strfreev(set->ca);
  g_strfreev(set->trusted);
  g_free(set);
}

// The table frees both key and value, so an insert needs two separate allocations.
GHashTable *new_id_table() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

// As the library reads its files: the whole file at once, then parsed.
GKeyFile *load_file(const char *path) {
  char *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &text, &length, nullptr)) return nullptr;
  GKeyFile *file = g_key_file_new();
  const bool loaded =
      g_key_file_load_from_data(file, text, length, G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_free(text);
  if (loaded) return file;
  g_key_file_free(file);
  return nullptr;
}

// The codec floor decodes every element in place, freeing GKeyFile's copy.
char **read_list(GKeyFile *file, const char *group, const char *key, Floor floor) {
  GError *error = nullptr;
  gsize length = 0;
  // A missing key gives null, not an empty list, and the error is dropped.
  char **list = g_key_file_get_string_list(file, group, key, &length, &error);
  g_clear_error(&error);
  if (list == nullptr || floor == Floor::bare) return list;
  for (gsize i = 0; i < length; ++i) {
    char *decoded = keyfile_decode(list[i]);
    g_free(list[i]);
    list[i] = decoded;
  }
  return list;
}

// Matches anywhere in the path: app/event/client/smtp/3 counts, app/server/web/0 does not.
bool is_client_event_path(const char *path) {
  return std::strstr(path, "event/client/http") != nullptr ||
         std::strstr(path, "event/client/smtp") != nullptr ||
         std::strstr(path, "event/client/ftp") != nullptr;
}

}  // namespace

BareRegistry::BareRegistry(Floor floor)
    : floor_(floor),
      cert_(new_id_table()),
      ca_(new_id_table()),
      trusted_(new_id_table()),
      sets_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, free_bare_set)) {}

BareRegistry::~BareRegistry() {
  g_hash_table_destroy(cert_);
  g_hash_table_destroy(ca_);
  g_hash_table_destroy(trusted_);
  g_hash_table_destroy(sets_);
}

// A null list writes no key, so a set loaded without a list is saved without one.
void BareRegistry::set_list(GKeyFile *file, const char *group, const char *key, char **list) const {
  if (list == nullptr) return;
  const guint length = g_strv_length(list);
  if (floor_ == Floor::bare) {
    g_key_file_set_string_list(file, group, key, list, length);
    return;
  }
  // One vector for every list of the process: the floor allocates nothing
  // but the encoded ids.
  static std::vector<char *> encoded;
  // One slot more than the ids, for the terminating null; 3 ids take 4 slots.
  encoded.resize(length + 1);
  for (guint i = 0; i < length; ++i) encoded[i] = keyfile_encode(list[i]);
  encoded[length] = nullptr;
  g_key_file_set_string_list(file, group, key, encoded.data(), length);
  for (guint i = 0; i < length; ++i) g_free(encoded[i]);
}

std::unique_ptr<BareRegistry> BareRegistry::load(const char *properties, const char *set_file,
                                                 Floor floor) {
  std::unique_ptr<BareRegistry> registry(new BareRegistry(floor));
  GKeyFile *file = load_file(properties);
  if (file == nullptr) return nullptr;
  char **groups = g_key_file_get_groups(file, nullptr);
  for (char **group = groups; *group != nullptr; ++group) {
    char *type = g_key_file_get_string(file, *group, "type", nullptr);
    // g_strcmp0 accepts null, so a group with no type matches nothing and is skipped.
    GHashTable *table = g_strcmp0(type, "cert") == 0      ? registry->cert_
                        : g_strcmp0(type, "ca") == 0      ? registry->ca_
                        : g_strcmp0(type, "trusted") == 0 ? registry->trusted_
                                                          : nullptr;
    if (table != nullptr) {
      char *id = floor == Floor::bare ? g_strdup(*group) : keyfile_decode(*group);
      g_hash_table_insert(table, id, g_strdup(id));
    }
    g_free(type);
  }
  g_strfreev(groups);
  g_key_file_free(file);

  file = load_file(set_file);
  if (file == nullptr) return nullptr;
  gsize count = 0;
  groups = g_key_file_get_groups(file, &count);
  for (gsize i = 0; i < count; ++i) {
    char *path = g_key_file_get_string(file, groups[i], "path", nullptr);
    // A set without a path is left out of the table, and so disappears from the file at the next
    // rewrite.
    if (path == nullptr || *path == '\0' || *groups[i] == '\0') {
      g_free(path);
      continue;
    }
    auto *set = g_new0(BareSet, 1);
    set->path = path;
    set->cert = read_list(file, groups[i], "cert", floor);
    set->ca = read_list(file, groups[i], "ca", floor);
    set->trusted = read_list(file, groups[i], "trusted", floor);
    // Reads as 0 when the key is missing or not a number.
    set->uid = g_key_file_get_integer(file, groups[i], "uid", nullptr);
    // The table takes the name over.
    set->name = groups[i];
    g_hash_table_insert(registry->sets_, groups[i], set);
    // The table now owns the name, so an allocated placeholder takes its slot for g_strfreev to
    // free. A null here would make g_strfreev stop early and leak the names after it.
    groups[i] = g_strdup("");
  }
  g_strfreev(groups);
  g_key_file_free(file);
  return registry;
}

bool BareRegistry::rewrite(const char *set_file) const {
  GKeyFile *file = load_file(set_file);
  if (file == nullptr) return false;
  gsize count = 0;
  char **groups = g_key_file_get_groups(file, &count);
  for (gsize i = count; i > 0; --i) g_key_file_remove_group(file, groups[i - 1], nullptr);
  g_strfreev(groups);

  GHashTableIter iter;
  gpointer name, value;
  g_hash_table_iter_init(&iter, sets_);
  // Groups are added in hash order, not in the order the file had.
  while (g_hash_table_iter_next(&iter, &name, &value)) {
    const auto *group = static_cast<const char *>(name);
    const auto *set = static_cast<const BareSet *>(value);
    g_key_file_set_string(file, group, "path", set->path);
    set_list(file, group, "cert", set->cert);
    set_list(file, group, "ca", set->ca);
    set_list(file, group, "trusted", set->trusted);
    g_key_file_set_integer(file, group, "uid", set->uid);
  }
  gsize length = 0;
  char *data = g_key_file_to_data(file, &length, nullptr);
  g_key_file_free(file);
  // As the library replaces the file: a new file of mode 0660, synced and
  // renamed over the old one.
  const bool written =
      g_file_set_contents_full(set_file, data, static_cast<gssize>(length),
                               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                  G_FILE_SET_CONTENTS_DURABLE),
                               0660, nullptr);
  g_free(data);
  return written;
}

namespace {

// Counts the ids in from that to lacks: 1 for a, b, c against a, c. The table borrows its keys
// from to, so it has no free functions.
guint count_missing(char **from, char **to) {
  GHashTable *held = g_hash_table_new(g_str_hash, g_str_equal);
  for (char **id = to; *id != nullptr; ++id) g_hash_table_add(held, *id);
  guint missing = 0;
  for (char **id = from; *id != nullptr; ++id) missing += g_hash_table_contains(held, *id) ? 0 : 1;
  g_hash_table_unref(held);
  return missing;
}

}  // namespace

// Both directions are needed, since one pass misses ids that only the other list has. A list of 5
// against itself without one id gives 1 + 0 = 1. Neither list may be null.
guint BareRegistry::count_differences(char **old_list, char **new_list) {
  return count_missing(old_list, new_list) + count_missing(new_list, old_list);
}

// Saves after each changed set, so the first rewrite holds one changed set and the second two. A
// failed rewrite ends the walk, and the sets changed so far keep the id in memory.
bool BareRegistry::share_ca(const char *id, const char *set_file) {
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, sets_);
  while (g_hash_table_iter_next(&iter, nullptr, &value)) {
    auto *set = static_cast<BareSet *>(value);
    if (!is_client_event_path(set->path)) continue;
    const guint length = set->ca != nullptr ? g_strv_length(set->ca) : 0;
    // Room for the new id and the terminating null: 1,000 ids need 1,002 slots. A null list
    // becomes a new array of 2.
    set->ca = g_renew(char *, set->ca, length + 2);
    set->ca[length] = g_strdup(id);
    set->ca[length + 1] = nullptr;
    // rewrite walks the same table with its own iterator, which works because neither loop adds or
    // removes an entry.
    if (!rewrite(set_file)) return false;
  }
  return true;
}

}  // namespace bench
