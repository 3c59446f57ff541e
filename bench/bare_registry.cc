#include "bare_registry.h"

#include <sys/stat.h>

#include <cstring>

namespace bench {
namespace {

struct BareSet {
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

GHashTable *new_id_table() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

GKeyFile *load_file(const char *path) {
  GKeyFile *file = g_key_file_new();
  if (g_key_file_load_from_file(file, path, G_KEY_FILE_KEEP_COMMENTS, nullptr)) return file;
  g_key_file_free(file);
  return nullptr;
}

char **read_list(GKeyFile *file, const char *group, const char *key) {
  GError *error = nullptr;
  char **list = g_key_file_get_string_list(file, group, key, nullptr, &error);
  g_clear_error(&error);
  return list;
}

void set_list(GKeyFile *file, const char *group, const char *key, char **list) {
  if (list != nullptr) g_key_file_set_string_list(file, group, key, list, g_strv_length(list));
}

bool is_client_event_path(const char *path) {
  return std::strstr(path, "event/client/http") != nullptr ||
         std::strstr(path, "event/client/smtp") != nullptr ||
         std::strstr(path, "event/client/ftp") != nullptr;
}

}  // namespace

BareRegistry::BareRegistry()
    : cert_(new_id_table()),
      ca_(new_id_table()),
      trusted_(new_id_table()),
      sets_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, free_bare_set)) {}

BareRegistry::~BareRegistry() {
  g_hash_table_destroy(cert_);
  g_hash_table_destroy(ca_);
  g_hash_table_destroy(trusted_);
  g_hash_table_destroy(sets_);
}

std::unique_ptr<BareRegistry> BareRegistry::load(const char *properties, const char *set_file) {
  std::unique_ptr<BareRegistry> registry(new BareRegistry());
  GKeyFile *file = load_file(properties);
  if (file == nullptr) return nullptr;
  char **groups = g_key_file_get_groups(file, nullptr);
  for (char **group = groups; *group != nullptr; ++group) {
    char *type = g_key_file_get_string(file, *group, "type", nullptr);
    GHashTable *table = g_strcmp0(type, "cert") == 0      ? registry->cert_
                        : g_strcmp0(type, "ca") == 0      ? registry->ca_
                        : g_strcmp0(type, "trusted") == 0 ? registry->trusted_
                                                          : nullptr;
    if (table != nullptr) g_hash_table_insert(table, g_strdup(*group), g_strdup(*group));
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
    if (path == nullptr || *path == '\0' || *groups[i] == '\0') {
      g_free(path);
      continue;
    }
    auto *set = g_new0(BareSet, 1);
    set->path = path;
    set->cert = read_list(file, groups[i], "cert");
    set->ca = read_list(file, groups[i], "ca");
    set->trusted = read_list(file, groups[i], "trusted");
    set->uid = g_key_file_get_integer(file, groups[i], "uid", nullptr);
    // The table takes the name over.
    g_hash_table_insert(registry->sets_, groups[i], set);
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
  bool written = g_file_set_contents(set_file, data, static_cast<gssize>(length), nullptr);
  g_free(data);
  return written && chmod(set_file, 0660) == 0;
}

bool BareRegistry::share_ca(const char *id, const char *set_file) {
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, sets_);
  while (g_hash_table_iter_next(&iter, nullptr, &value)) {
    auto *set = static_cast<BareSet *>(value);
    if (!is_client_event_path(set->path)) continue;
    const guint length = set->ca != nullptr ? g_strv_length(set->ca) : 0;
    set->ca = g_renew(char *, set->ca, length + 2);
    set->ca[length] = g_strdup(id);
    set->ca[length + 1] = nullptr;
    if (!rewrite(set_file)) return false;
  }
  return true;
}

}  // namespace bench
