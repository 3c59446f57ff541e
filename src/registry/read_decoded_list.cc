#include <glib.h>

#include "platform/cert_util.h"
#include "platform/keyfile_codec.h"
#include "registry/registry_loader.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {

int read_decoded_list(char ***list, GKeyFile *file, const char *group, const char *key) {
  ErrorSlot error;
  gsize length = 0;
  UniqueStrv stored(g_key_file_get_string_list(file, group, key, &length, error.out()));
  if (error.matches(G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND)) return 0;
  if (error) {
    log_line("%sFailed to read '%s' entry in '%s', %d %s", key, cert_util_get_cert_set_conf_full(),
             error.code(), error.message());
    return 1;
  }
  if (!stored) return 0;
  // Each id is decoded over the text GKeyFile returned (a decoded id is
  // never longer than its encoding), so a load allocates nothing per id
  // beyond what GKeyFile does. The list is stored before decoding, so that a
  // failure leaves what was decoded in the record: the failed slot becomes
  // the list's end, and it and the encoded texts after it are freed.
  char **ids = stored.release();
  *list = ids;
  for (gsize i = 0; i < length; ++i) {
    if (keyfile_decode_in_place(ids[i]) != 0) {
      for (gsize rest = i; rest < length; ++rest) g_free(ids[rest]);
      ids[i] = nullptr;
      return 1;
    }
  }
  return 0;
}

}  // namespace rozeduzari
