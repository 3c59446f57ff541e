#include <sys/stat.h>
#include <unistd.h>

#include "commit/commit_steps.h"
#include "platform/cert_util.h"
#include "registry/registry_loader.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "sets/cert_set_record.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

// Loads the set file and empties it of its groups, keeping what stands
// outside them. The last group comes first in GKeyFile's group list, so
// removing from the end of the file keeps each removal constant-time.
UniqueKeyFile load_cleared(const char *path) {
  ErrorSlot error;
  UniqueKeyFile file = open_conf_file(path, ConfFile::sets, error);
  if (!file) {
    report(1, "Failed to open file '%s', %d %s", path, error.code(), error.message());
    return nullptr;
  }
  gsize count = 0;
  UniqueStrv groups(g_key_file_get_groups(file.get(), &count));
  for (gsize i = count; i > 0; --i) {
    if (!g_key_file_remove_group(file.get(), groups.get()[i - 1], error.out())) {
      report(1, "Failed to clear file '%s', %d %s", path, error.code(), error.message());
      return nullptr;
    }
  }
  return file;
}

// One group per registered set. GKeyFile silently drops a group whose name it
// cannot carry, which would lose the set at the next load: such a name fails
// the save instead.
int fill_groups(GKeyFile *file) {
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, set_table);
  while (g_hash_table_iter_next(&iter, nullptr, &value)) {
    const auto *set = static_cast<const CertSet *>(value);
    const char *group = set->name;
    if (group == nullptr || *group == '\0' || !is_storable_set_name(group)) {
      report(1, "Certificate set name is not valid");
      return 1;
    }
    if (set->path != nullptr) g_key_file_set_string(file, group, "path", set->path);
    if (write_encoded_list(set->cert, file, group, "cert") ||
        write_encoded_list(set->ca, file, group, "ca") ||
        write_encoded_list(set->trusted, file, group, "trusted"))
      return 1;
    g_key_file_set_integer(file, group, "uid", set->uid);
  }
  return 0;
}

// The service's own user owns the file when root writes it.
void give_to_owner(const char *path) {
  uid_t uid = getuid();
  if (uid == cert_util_uid_root()) uid = cert_util_uid_wsd();
  if (chown(path, uid, cert_util_gid_cert()) != 0) report(1, "Failed to chown file '%s'", path);
}

}  // namespace

constexpr mode_t kSetFileMode = 0644;

int save_set_file() {
  const char *path = cert_util_get_cert_set_conf_full();
  UniqueKeyFile file = load_cleared(path);
  if (!file || fill_groups(file.get())) return 1;

  ErrorSlot error;
  gsize length = 0;
  UniqueString data(g_key_file_to_data(file.get(), &length, error.out()));
  if (data == nullptr) {
    report(1, "Failed to convert file to data, %d %s", error.code(), error.message());
    return 1;
  }
  // A file over the loader's bound would fail every later load and save
  // until it was edited by hand: the registry on disk stays one that loads.
  if (length > kLargestConfFile) {
    report(1,
           "Set file '%s' not written: it would hold %zu bytes, more than %zu, the most that a "
           "registry file may hold",
           path, static_cast<size_t>(length), kLargestConfFile);
    return 1;
  }
  const char *text = data.get();
  if (length == 0) {
    text = kSetFileWithoutSets;
    length = sizeof kSetFileWithoutSets - 1;
  }
  // The temp file is never wider than the set file, and reaches the disk
  // before it replaces the set file, the first save after an init included.
  // Every user may read the set file and only its owner (root's service
  // user, or the user of its own registry) write it: a group that may write
  // it lets each of its members rewrite every other member's records, and
  // set owners change their sets through the certificate service.
  // A failed write is told only after mode and owner have been set.
  ErrorSlot write_error;
  const bool written =
      g_file_set_contents_full(path, text, static_cast<gssize>(length),
                               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                  G_FILE_SET_CONTENTS_DURABLE),
                               kSetFileMode, write_error.out());
  if (cert_util_set_mode_by_name(path, kSetFileMode) != 0) return 1;
  give_to_owner(path);
  if (!written) {
    report(1, "Failed to write file '%s', %d %s", path, write_error.code(), write_error.message());
    return 1;
  }
  return 0;
}

}  // namespace rozeduzari
