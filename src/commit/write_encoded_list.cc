#include "commit/commit_steps.h"
#include "platform/keyfile_codec.h"

namespace rozeduzari {

namespace {

// The encoded ids of the list being written. One vector serves every list
// of every save: a vector of a long list is a large allocation, and glibc
// answers each large request by consolidating its fast bins, which then
// slows every small allocation of the save. It lives until the registry
// is closed, as large as the longest list written; the library runs one
// operation at a time, so no two saves share it.
char **encoded_ids = nullptr;
guint encoded_capacity = 0;

char **encoded_vector(guint length) {
  if (length + 1 > encoded_capacity) {
    encoded_capacity = length + 1 > 2 * encoded_capacity ? length + 1 : 2 * encoded_capacity;
    encoded_ids = g_renew(char *, encoded_ids, encoded_capacity);
  }
  return encoded_ids;
}

void free_encoded(char **encoded, guint count) {
  for (guint i = 0; i < count; ++i) g_free(encoded[i]);
}

}  // namespace

void release_encoded_lists() {
  g_clear_pointer(&encoded_ids, g_free);
  encoded_capacity = 0;
}

int write_encoded_list(char **ids, GKeyFile *file, const char *group, const char *key) {
  if (ids == nullptr) return 0;
  const guint length = g_strv_length(ids);
  char **encoded = encoded_vector(length);
  for (guint i = 0; i < length; ++i) {
    encoded[i] = keyfile_encode(ids[i]);
    if (encoded[i] == nullptr) {
      free_encoded(encoded, i);
      return 1;
    }
  }
  encoded[length] = nullptr;
  g_key_file_set_string_list(file, group, key, encoded, length);
  free_encoded(encoded, length);
  return 0;
}

}  // namespace rozeduzari
