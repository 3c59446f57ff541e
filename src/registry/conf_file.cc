#include <glib.h>

#include <cstring>

#include "registry/registry_loader.h"

namespace rozeduzari {

namespace {

constexpr char kFileIsEmpty[] = "File is empty";
// GLib's own translation domain.
constexpr char kGlibDomain[] = "glib20";

}  // namespace

bool is_empty_file_error(const GError *error) {
  if (error == nullptr || error->code != 1 || error->message == nullptr) return false;
  return strcmp(error->message, kFileIsEmpty) == 0 ||
         strcmp(error->message, g_dgettext(kGlibDomain, kFileIsEmpty)) == 0;
}

UniqueKeyFile open_conf_file(const char *path, ErrorSlot &error) {
  UniqueKeyFile file(g_key_file_new());
  if (g_key_file_load_from_file(file.get(), path, G_KEY_FILE_KEEP_COMMENTS, error.out()))
    return file;
  if (!is_empty_file_error(error.get())) return nullptr;
  // A failed load may leave part of the file behind: start from nothing.
  error.clear();
  return UniqueKeyFile(g_key_file_new());
}

}  // namespace rozeduzari
