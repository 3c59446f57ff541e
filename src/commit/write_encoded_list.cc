#include "commit/commit_steps.h"
#include "platform/keyfile_codec.h"
#include "support/glib_ptr.h"

namespace rozeduzari {

int write_encoded_list(char **ids, GKeyFile *file, const char *group, const char *key) {
  if (ids == nullptr) return 0;
  guint length = g_strv_length(ids);
  // Zero-filled, so that a partly built vector is still a valid one to free.
  UniqueStrv encoded(g_new0(char *, length + 1));
  for (guint i = 0; i < length; ++i) {
    encoded.get()[i] = keyfile_encode(ids[i]);
    if (encoded.get()[i] == nullptr) return 1;
  }
  g_key_file_set_string_list(file, group, key, encoded.get(), length);
  return 0;
}

}  // namespace rozeduzari
