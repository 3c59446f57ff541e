/*
 * Gives fuzz targets a private base directory, fills it from the input and reads the loaded
 * registry back as comparable values. setup_base() has to run before write_input(), because the
 * files go under base_dir, which is empty until then. Failures abort, so that the fuzzer reports
 * them.
 */
#include "fuzz_base.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rozeduzari.h"
#include "vevaroderov_control.h"

namespace fuzz_support {
namespace {

std::string base_dir;

bool verbose = false;

// Critical and error messages are printed and abort the run; lower levels are dropped unless
// verbose is set.
void ignore_message(const char *, GLogLevelFlags level, const char *message, void *) {
  bool fatal = level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR);
  if (fatal || verbose) fprintf(stderr, "GLib: %s\n", message);
  if (fatal) abort();
}

void remove_tree(const std::string &path) {
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir) {
    while (const char *name = g_dir_read_name(dir)) {
      std::string child = path + "/" + name;
      // G_FILE_TEST_IS_DIR follows symbolic links, so the second test keeps the recursion inside
      // the tree: a link to a directory is unlinked, not entered.
      if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
          !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK))
        remove_tree(child);
      else
        g_unlink(child.c_str());
    }
    g_dir_close(dir);
  }
  g_rmdir(path.c_str());
}

// Runs at normal exit only; abort() skips atexit handlers, so a crash leaves the directory behind.
void remove_base() {
  cert_set_destroy();
  if (!base_dir.empty()) remove_tree(base_dir);
}

void write_file(const std::string &name, const uint8_t *data, size_t size) {
  std::string path = base_dir + "/" + name;
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) abort();
  if (size && fwrite(data, 1, size, file) != size) abort();
  if (fclose(file) != 0) abort();
}

// A null list becomes nullopt and stays distinct from an empty one, so comparing snapshots tells
// them apart.
IdList copy_list(char **ids) {
  if (!ids) return std::nullopt;
  std::vector<std::string> list;
  for (char **id = ids; *id; ++id) list.emplace_back(*id);
  return list;
}

}  // namespace

bool SetSnapshot::operator==(const SetSnapshot &other) const {
  return path == other.path && uid == other.uid && cert == other.cert && ca == other.ca &&
         trusted == other.trusted;
}

void setup_base() {
  if (!base_dir.empty()) return;
  char *dir = g_dir_make_tmp("rozeduzari-fuzz-XXXXXX", nullptr);
  if (!dir) abort();
  base_dir = dir;
  g_free(dir);
  std::string root = base_dir + "/certs";
  if (g_mkdir(root.c_str(), 0755) != 0) abort();
  setenv("VEVARODEROV_BASE", base_dir.c_str(), 1);
  // Saves chown the set file; keep that possible for any user.
  std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  setenv("VEVARODEROV_UID_ROOT", uid.c_str(), 1);
  setenv("VEVARODEROV_UID_WSD", uid.c_str(), 1);
  setenv("VEVARODEROV_GID_CERT", gid.c_str(), 1);
  // ROZEDUZARI_FUZZ_VERBOSE=1 shows the library's messages, to read a
  // failing input.
  verbose = getenv("ROZEDUZARI_FUZZ_VERBOSE") != nullptr;
  g_log_set_default_handler(ignore_message, nullptr);
  atexit(remove_base);
}

void write_input(const uint8_t *data, size_t size) {
  const uint8_t *end = data + size;
  const uint8_t *split = data;
  while (split != end && *split != kSeparator) ++split;
  write_file("properties.conf", data, split - data);
  const uint8_t *second = split == end ? end : split + 1;
  write_file("cert_set.conf", second, end - second);
  cert_util_control_reset();
}

// Copies every string, so a snapshot does not depend on the registry's memory. A listed name that
// cannot be looked up aborts; a null path is stored as an empty string.
std::map<std::string, SetSnapshot> snapshot_registry() {
  std::map<std::string, SetSnapshot> sets;
  char **names = cert_set_names();
  for (char **name = names; *name; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    if (!set) abort();
    sets[*name] = SetSnapshot{set->path ? set->path : "", set->uid, copy_list(set->cert),
                              copy_list(set->ca), copy_list(set->trusted)};
  }
  g_strfreev(names);
  return sets;
}

}  // namespace fuzz_support
