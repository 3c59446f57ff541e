/*
 * Finds and removes temp files beside the set file. Both functions open the directory first and
 * look at entries through that descriptor, so a directory renamed or replaced meanwhile does not
 * switch them to another one.
 */
#include "leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/descriptor.h"
#include "support/glib_ptr.h"

namespace certset {

namespace {

using rozeduzari::Descriptor;
using rozeduzari::UniqueString;

constexpr size_t kDrawn = 6;  // the letters and digits GLib draws for a temp name

bool is_temp_name_of(const std::string &name, const std::string &base) {
  // The length is tested first, which keeps the later index in range. For "sets.conf" (9
  // characters) a match has 16, as in "sets.conf.A1B2C3"; lower case letters do not match.
  if (name.size() != base.size() + 1 + kDrawn || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.')
    return false;
  return std::all_of(name.begin() + static_cast<long>(base.size()) + 1, name.end(),
                     [](char c) { return g_ascii_isupper(c) || g_ascii_isdigit(c); });
}

bool is_regular_at(int dir, const char *name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> leftover_temp_files(const std::string &set_file) {
  UniqueString dir_name(g_path_get_dirname(set_file.c_str()));
  UniqueString base(g_path_get_basename(set_file.c_str()));
  std::vector<std::string> found;
  Descriptor dir(open(dir_name.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return found;
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and dir
  // stays usable for fstatat. The duplicate is released only once fdopendir has taken it; on
  // failure Descriptor still closes it.
  Descriptor copy(dup(dir.get()));
  DIR *stream = copy ? fdopendir(copy.get()) : nullptr;
  if (stream == nullptr) return found;
  copy.release();
  while (const dirent *entry = readdir(stream)) {
    if (is_temp_name_of(entry->d_name, base.get()) && is_regular_at(dir.get(), entry->d_name))
      found.push_back(std::string(dir_name.get()) + "/" + entry->d_name);
  }
  closedir(stream);
  // readdir returns entries in no particular order.
  std::sort(found.begin(), found.end());
  return found;
}

int remove_leftover(const std::string &path) {
  UniqueString dir_name(g_path_get_dirname(path.c_str()));
  UniqueString name(g_path_get_basename(path.c_str()));
  Descriptor dir(open(dir_name.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  // EPERM also stands for an entry that has gone or cannot be examined. The name's pattern is not
  // tested here, so the path should be one that leftover_temp_files returned.
  if (!is_regular_at(dir.get(), name.get())) return EPERM;
  return unlinkat(dir.get(), name.get(), 0) == 0 ? 0 : errno;
}

}  // namespace certset
