#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "registry/registry_loader.h"
#include "support/bounded_file.h"
#include "support/descriptor.h"
#include "support/glib_ptr.h"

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

UniqueKeyFile open_conf_file(const char *path, ConfFile which, ErrorSlot &error) {
  FileText text;
  if (!read_regular_file(path, text, error.out())) return nullptr;
  // The key-file reader stops at a NUL byte without a word, so that a file
  // damaged that way would load in part.
  if (std::memchr(text.bytes.get(), '\0', text.length) != nullptr) {
    set_parse_error(error.out(), "File holds a NUL byte");
    return nullptr;
  }
  UniqueKeyFile file(g_key_file_new());
  if (text.length == 0) {
    // A set file is never written empty: an empty one has been cut.
    if (which == ConfFile::properties) return file;
    set_parse_error(error.out(), kFileIsEmpty);
    return nullptr;
  }
  if (g_key_file_load_from_data(file.get(), text.bytes.get(), text.length, G_KEY_FILE_KEEP_COMMENTS,
                                error.out()))
    return file;
  if (which != ConfFile::properties || !is_empty_file_error(error.get())) return nullptr;
  // A failed load may leave part of the file behind: start from nothing.
  error.clear();
  return UniqueKeyFile(g_key_file_new());
}

}  // namespace rozeduzari
