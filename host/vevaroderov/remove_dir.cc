// Removal of a set's directory with what it holds. Entries are unlinked
// where they are, so a link inside the directory goes, not its target.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cert_util.h"
#include "dir_walk.h"
#include "fault_plan.h"
#include "host_export.h"

namespace {

using vevaroderov::Fd;

// The names in dir, read before anything is removed from it.
bool list_entries(Fd dir, std::vector<std::string> *names) {
  DIR *stream = fdopendir(dir.get());
  if (!stream) return false;
  dir.release();
  errno = 0;
  while (struct dirent *entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
  }
  bool complete = errno == 0;
  closedir(stream);
  return complete;
}

// Removes the directory name inside parent and everything below it.
bool remove_tree_at(int parent, const char *name) {
  Fd dir = vevaroderov::open_dir_at(parent, name);
  if (!dir) return false;
  Fd walker(dup(dir.get()));
  if (!walker) return false;
  std::vector<std::string> names;
  if (!list_entries(std::move(walker), &names)) return false;
  for (const std::string &entry : names) {
    if (unlinkat(dir.get(), entry.c_str(), 0) == 0) continue;
    if (errno != EISDIR || !remove_tree_at(dir.get(), entry.c_str())) return false;
  }
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

HOST_EXPORT int cert_util_rm_target_dir(const char *set_path) {
  if (HOST_FAILS("cert_util_rm_target_dir")) return 1;
  std::vector<std::string> components;
  if (!vevaroderov::split_relative(set_path, &components)) return 1;
  Fd parent = vevaroderov::walk(components, components.size() - 1);
  if (!parent) return 1;
  return remove_tree_at(parent.get(), components.back().c_str()) ? 0 : 1;
}
