#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cert_util.h"
#include "rozeduzari.h"
#include "sets/set_creation.h"
#include "support/cert_root.h"
#include "support/descriptor.h"
#include "support/glib_ptr.h"
#include "support/report.h"

namespace rozeduzari {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The system's text for an error number, through the re-entrant strerror in
// either of its forms: GNU's returns the text, which need not be in the
// buffer; XSI's fills the buffer and returns 0.
class ErrorText {
 public:
  explicit ErrorText(int error) { take(strerror_r(error, text_, sizeof text_)); }
  const char *get() const { return text_; }

 private:
  void take(const char *text) {
    if (text != text_) g_strlcpy(text_, text, sizeof text_);
  }
  void take(int result) {
    if (result != 0) g_strlcpy(text_, "Unknown error", sizeof text_);
  }
  char text_[256] = "";
};

// A descriptor from open or openat; on failure *error takes errno at once,
// before any other descriptor is closed.
int checked(int fd, int *error) {
  if (fd < 0) *error = errno;
  return fd;
}

// Opens root/first/second/third one component at a time, so that no link
// below the root is followed; the root itself only as open_cert_root allows.
// On failure the descriptor is not valid and *error holds the errno.
Descriptor open_parent(const char *root, char *const *components, int *error) {
  int fd = checked(open_cert_root(root), error);
  for (int i = 0; fd >= 0 && i < 3; ++i) {
    Descriptor above(fd);
    fd = checked(openat(above.get(), components[i], kDirectoryFlags), error);
  }
  return Descriptor(fd);
}

// The parent function/actor/service must be there and be the set owner's,
// or be made for it. Both refusals are only logged.
bool parent_ready(const CertSet *set, const char *relative) {
  if (cert_util_target_dir_exists(relative)) {
    // Left alone when the owner cannot be read, so that it counts as foreign.
    int uid = -1;
    int gid = -1;
    cert_util_target_dir_get_owner(relative, &uid, &gid);
    if (uid == set->uid && gid == 0) return true;
    log_line("%sCannot create path %s: %s", relative, "owned by other user");
    return false;
  }
  if (cert_util_add_target_dir(relative, set->uid, 0) == 0) return true;
  log_line("%sCannot create path %s: %s", relative, "cannot create dir");
  return false;
}

}  // namespace

// Every step below the root goes through descriptors: mkdirat accepts an
// entry that exists already, and the set directory is opened without
// following a link before it gets the parent's owner, so that a link planted
// in its place cannot hand a file elsewhere to the set's owner.
void provision_set_directory(const CertSet *set) {
  UniqueStrv pieces(g_strsplit(set->path, "/", -1));
  if (g_strv_length(pieces.get()) < 4) {
    report(1, "Bad path '%s'", set->path);
    return;
  }
  char *const *component = pieces.get();
  const char *root = cert_util_get_cert_root_path();
  UniqueString relative(g_strdup_printf("%s/%s/%s", component[0], component[1], component[2]));
  UniqueString parent_path(g_strconcat(root, relative.get(), nullptr));
  UniqueString set_path(g_strconcat(root, set->path, nullptr));
  const char *index = component[3];

  if (!parent_ready(set, relative.get())) return;

  int error = 0;
  Descriptor parent = open_parent(root, component, &error);
  if (!parent) {
    report(1, "Failed to stat directory '%s': %s", parent_path.get(), ErrorText(error).get());
    return;
  }
  if (mkdirat(parent.get(), index, 0750) != 0 && errno != EEXIST) {
    report(1, "Failed to create directory '%s': %s", set_path.get(), ErrorText(errno).get());
    return;
  }
  struct stat owner;
  if (fstat(parent.get(), &owner) != 0) {
    report(1, "Failed to stat directory '%s': %s", parent_path.get(), ErrorText(errno).get());
    return;
  }
  Descriptor dir(openat(parent.get(), index, kDirectoryFlags));
  if (!dir || fchown(dir.get(), owner.st_uid, owner.st_gid) != 0) {
    report(1, "Failed to set ownership on directory '%s': %s", set_path.get(),
           ErrorText(errno).get());
  }
}

}  // namespace rozeduzari
