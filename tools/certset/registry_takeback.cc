#include "registry_takeback.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_util.h"
#include "registry_trust.h"
#include "support/glib_ptr.h"

namespace certset {

std::vector<TakenBack> take_back_registry(bool dry_run) {
  const std::string set_file = cert_util_get_cert_set_conf_full();
  rozeduzari::UniqueString base(g_path_get_dirname(set_file.c_str()));
  std::string root = cert_util_get_cert_root_path();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  // The set file goes to the owner that the library gives it when root
  // saves; the rest to root.
  const struct {
    std::string path;
    uid_t uid;
    mode_t mode;
  } files[] = {
      {base.get(), 0, 0755},
      {root, 0, 0755},
      {set_file, cert_util_uid_wsd(), 0644},
      {set_file + ".lock", 0, 0644},
      {cert_util_get_properties_conf_full(), 0, 0644},
  };
  std::vector<TakenBack> taken;
  for (const auto &file : files) {
    // Through a descriptor opened without following a link, so that a link
    // planted in a directory that a group could write hands nothing of
    // elsewhere to anyone.
    const int fd =
        open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      close(fd);
      continue;
    }
    const bool foreign = !registry_trust::trusted_uid(st.st_uid) ||
                         (st.st_mode & (S_IWGRP | S_IWOTH | S_ISGID)) != 0;
    if (foreign) {
      TakenBack t{file.path,
                  static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid),
                  static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(file.uid),
                  static_cast<unsigned>(file.mode),
                  ""};
      // Mode first, so that the file is never the new owner's and open to
      // a group at once.
      if (!dry_run && (fchmod(fd, file.mode) != 0 || fchown(fd, file.uid, 0) != 0))
        t.error = g_strerror(errno);
      taken.push_back(std::move(t));
    }
    close(fd);
  }
  return taken;
}

}  // namespace certset
