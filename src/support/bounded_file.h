// Reading a registry file: a regular file only, opened without waiting at a
// FIFO, and no larger than the bound that the loader holds every registry
// file to. Shared with certset, which reads a properties file to copy it
// before any registry loads it.
#ifndef ROZEDUZARI_SUPPORT_BOUNDED_FILE_H
#define ROZEDUZARI_SUPPORT_BOUNDED_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "support/descriptor.h"
#include "support/glib_ptr.h"

namespace rozeduzari {

// The largest properties or set file that loads: more than four times the
// largest registry the benchmarks measure (100,000 sets, about 80 MB), so
// that a file of any real registry loads, and one of many gigabytes (a
// sparse file, damage) is refused before it takes the memory.
constexpr size_t kLargestConfFile = size_t{512} * 1024 * 1024;

// A whole file's bytes, not zero-filled first: the reads fill them.
struct FileText {
  UniqueString bytes;
  size_t length = 0;
};

inline void set_errno_error(GError **error, int errsv) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errsv), g_strerror(errsv));
}

inline void set_parse_error(GError **error, const char *message) {
  g_set_error_literal(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE, message);
}

// A file larger than the bound is refused, before anything is read.
inline void set_size_error(GError **error) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
              "File is larger than %zu bytes, the most that a registry file may hold",
              kLargestConfFile);
}

// GLib's file readers open without O_NONBLOCK, which waits forever for a
// writer when a FIFO stands at the path, and read whatever the path names.
// This one opens without waiting and reads regular files only, to their end
// (a file that grows meanwhile is read on), up to kLargestConfFile.
inline bool read_regular_file(const char *path, FileText &text, GError **error) {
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

}  // namespace rozeduzari

#endif
