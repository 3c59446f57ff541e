/*
 * Turns a relative path into checked components and opens them one after another, each from the
 * descriptor of the directory before it.
 */
#include "dir_walk.h"

#include <fcntl.h>

#include "cert_root.h"
#include "cert_util.h"

namespace vevaroderov {

bool split_relative(const char *path, std::vector<std::string> *components) {
  if (!path || !*path || *path == '/') return false;
  components->clear();
  std::string rest(path);
  size_t start = 0;
  for (;;) {
    size_t end = rest.find('/', start);
    std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
    // "a//b" and "a/b/" are refused for their empty part, not normalised; the output then holds
    // the parts before it.
    if (part.empty() || part == "." || part == "..") return false;
    components->push_back(part);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

Fd open_root() { return Fd(host::open_cert_root(cert_util_get_cert_root_path())); }

Fd open_dir_at(int dir, const char *name) {
  return Fd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd walk(const std::vector<std::string> &components, size_t count) {
  Fd current = open_root();
  // A count of 0 gives the root itself, which is how the parent of a one-component path is
  // reached.
  for (size_t i = 0; current && i < count; ++i)
    current = open_dir_at(current.get(), components[i].c_str());
  return current;
}

}  // namespace vevaroderov
