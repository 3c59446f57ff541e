#include "set_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "support/descriptor.h"

namespace certset {

namespace {

using rozeduzari::Descriptor;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr int kSetDepth = 4;  // function/actor/service/index

bool is_bad_component(const std::string &component) {
  return component.empty() || component == "." || component == "..";
}

// The root's own name: with its final "/", an open would follow a link there.
std::string root_name(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The names in the directory open at fd, without "." and ".."; the
// descriptor is taken. false when it cannot be read.
bool read_names(Descriptor &dir, std::set<std::string> &names) {
  DIR *stream = fdopendir(dir.get());
  if (stream == nullptr) return false;
  dir.release();
  while (const dirent *entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(stream);
  return true;
}

// Below the directory at dir (path relative to the root, depth levels
// down), every directory at set depth into out.
void walk(Descriptor &dir, const std::string &path, int depth, std::vector<FoundDirectory> &out) {
  if (depth == kSetDepth) {
    FoundDirectory found{path, {}};
    if (read_names(dir, found.entries)) out.push_back(std::move(found));
    return;
  }
  // The names are read first, so that each child is opened from a
  // descriptor of this directory while the stream is closed.
  const int fd = dir.get();
  Descriptor copy(dup(fd));
  std::set<std::string> names;
  if (copy.get() < 0 || !read_names(copy, names)) return;
  for (const std::string &name : names) {
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    Descriptor child(openat(fd, name.c_str(), kDirectoryFlags));
    if (child.get() < 0) continue;
    walk(child, path.empty() ? name : path + "/" + name, depth + 1, out);
  }
}

}  // namespace

DirectoryListing list_set_directory(const std::string &root, const std::string &path) {
  DirectoryListing listing{DirectoryListing::State::kBadPath, {}};
  std::istringstream components(path);
  std::string component;
  std::vector<std::string> parts;
  while (std::getline(components, component, '/')) parts.push_back(component);
  if (path.empty() || path.back() == '/') parts.push_back("");
  for (const std::string &part : parts)
    if (is_bad_component(part)) return listing;

  listing.state = DirectoryListing::State::kMissing;
  Descriptor dir(open(root_name(root).c_str(), kDirectoryFlags));
  for (const std::string &part : parts) {
    if (dir.get() < 0) return listing;
    dir.reset(openat(dir.get(), part.c_str(), kDirectoryFlags));
  }
  if (dir.get() < 0 || !read_names(dir, listing.entries)) return listing;
  listing.state = DirectoryListing::State::kRead;
  return listing;
}

std::string root_refusal(const std::string &root) {
  const std::string name = root_name(root);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
  return "the certificate root '" + name + "' is " +
         (S_ISLNK(st.st_mode) ? "a symbolic link, which is never followed" : "not a directory");
}

std::vector<FoundDirectory> directories_at_set_depth(const std::string &root) {
  std::vector<FoundDirectory> found;
  Descriptor dir(open(root_name(root).c_str(), kDirectoryFlags));
  if (dir.get() >= 0) walk(dir, "", 0, found);
  std::sort(found.begin(), found.end(),
            [](const FoundDirectory &a, const FoundDirectory &b) { return a.path < b.path; });
  return found;
}

std::string entry_name(const std::string &id) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : id) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

}  // namespace certset
