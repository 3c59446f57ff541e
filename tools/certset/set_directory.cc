#include "set_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

namespace certset {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_bad_component(const std::string &component) {
  return component.empty() || component == "." || component == "..";
}

// The root's own name: with its final "/", an open would follow a link there.
std::string root_name(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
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
  if (dir.get() < 0) return listing;
  DIR *stream = fdopendir(dir.get());
  if (stream == nullptr) return listing;
  dir.release();
  while (const dirent *entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") listing.entries.insert(name);
  }
  closedir(stream);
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
