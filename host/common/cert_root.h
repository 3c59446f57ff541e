// The certificate root, opened as the start of every walk below it. The
// library keeps a function of the same rule in src/support: the host
// libraries stand in for separate platform libraries and take nothing from
// the library's own sources.
#ifndef HOST_COMMON_CERT_ROOT_H
#define HOST_COMMON_CERT_ROOT_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstring>

#include "cert_util.h"

namespace host {

// Whether the owner of a link in the root's place may have made it: root or
// the service's user, as a system image does (a read-only root file system
// whose certificate root points into a data partition). Set owners cannot
// write the root's parent, so the link looked at is the link then followed.
inline bool is_trusted_root_link(const struct stat &st) {
  return S_ISLNK(st.st_mode) &&
         (st.st_uid == cert_util_uid_root() || st.st_uid == cert_util_uid_wsd());
}

// Opens root (with or without its final "/") as a directory: a directory in
// its place, or a link that is_trusted_root_link accepts, followed. Any other
// link fails with ELOOP. -1 with errno set on failure.
inline int open_cert_root(const char *root) {
  g_autofree char *name = g_strdup(root);
  // With its final "/", an open would follow whatever link stands there.
  for (size_t n = std::strlen(name); n > 1 && name[n - 1] == '/'; --n) name[n - 1] = '\0';
  const int fd = openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
  const int error = errno;
  struct stat st;
  if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
    errno = error;
    return -1;
  }
  if (!is_trusted_root_link(st)) {
    errno = ELOOP;
    return -1;
  }
  return openat(AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace host

#endif
