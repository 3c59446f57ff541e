#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "registry/registry_loader.h"
#include "support/descriptor.h"
#include "support/glib_ptr.h"

namespace rozeduzari {

namespace {

constexpr char kFileIsEmpty[] = "File is empty";
// GLib's own translation domain.
constexpr char kGlibDomain[] = "glib20";

void set_errno_error(GError **error, int errsv) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errsv), g_strerror(errsv));
}

void set_parse_error(GError **error, const char *message) {
  g_set_error_literal(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE, message);
}

// A file larger than the bound is refused, before anything is read.
void set_size_error(GError **error) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
              "File is larger than %zu bytes, the most that a registry file may hold",
              kLargestConfFile);
}

// A whole file's bytes, not zero-filled first: the reads fill them.
struct FileText {
  UniqueString bytes;
  size_t length = 0;
};

// GLib's file readers open without O_NONBLOCK, which waits forever for a
// writer when a FIFO stands at the path, and read whatever the path names.
// This one opens without waiting and reads regular files only.
bool read_regular_file(const char *path, FileText &text, GError **error) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    set_errno_error(error, errno);
    return false;
  }
  Descriptor file(fd);
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    set_errno_error(error, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    set_parse_error(error, "Not a regular file");
    return false;
  }
  if (static_cast<guint64>(st.st_size) > kLargestConfFile) {
    set_size_error(error);
    return false;
  }
  // One byte more than the size tells the end; a file that grows meanwhile
  // is read on to its end, up to the bound.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;
  text.bytes.reset(static_cast<char *>(g_malloc(capacity)));
  text.length = 0;
  for (;;) {
    if (text.length == capacity) {
      if (capacity > kLargestConfFile) {
        set_size_error(error);
        return false;
      }
      capacity = MIN(capacity * 2, kLargestConfFile + 1);
      text.bytes.reset(static_cast<char *>(g_realloc(text.bytes.release(), capacity)));
    }
    const ssize_t n = read(file.get(), text.bytes.get() + text.length, capacity - text.length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      set_errno_error(error, errno);
      return false;
    }
    if (n == 0) break;
    text.length += static_cast<size_t>(n);
  }
  return true;
}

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
