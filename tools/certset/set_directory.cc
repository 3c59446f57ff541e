#include "set_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "cert_util.h"
#include "support/cert_root.h"
#include "support/descriptor.h"

namespace certset {

namespace {

using rozeduzari::Descriptor;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr int kSetDepth = 4;  // function/actor/service/index
// The directories above the service directory (function, actor) are the
// caller's when the library makes them; the service directory and below
// belong to the set's owner.
constexpr size_t kCallersLevels = 2;

bool is_bad_component(const std::string &component) {
  return component.empty() || component == "." || component == "..";
}

// The components of path; false for a bad path.
bool split(const std::string &path, std::vector<std::string> &parts) {
  std::istringstream components(path);
  std::string component;
  while (std::getline(components, component, '/')) parts.push_back(component);
  if (path.empty() || path.back() == '/') parts.push_back("");
  for (const std::string &part : parts)
    if (is_bad_component(part)) return false;
  return true;
}

// The root's own name: with its final "/", an open would follow a link there.
std::string root_name(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The directory of the first count components of parts, opened one at a
// time from the root; -1 with errno set when one cannot be.
int open_components(const std::string &root, const std::vector<std::string> &parts, size_t count) {
  Descriptor dir(rozeduzari::open_cert_root(root.c_str()));
  for (size_t i = 0; i < count && dir; ++i)
    dir.reset(openat(dir.get(), parts[i].c_str(), kDirectoryFlags));
  return dir.release();
}

// <root><path>, opened as open_components does; -1 with errno set (EINVAL
// for a bad path) when it cannot be.
int open_path(const std::string &root, const std::string &path) {
  std::vector<std::string> parts;
  if (!split(path, parts)) {
    errno = EINVAL;
    return -1;
  }
  return open_components(root, parts, parts.size());
}

// The names in the directory open at dir, without "." and ".."; the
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

// The names in dir, read through a second descriptor so that dir stays open.
bool read_names_of(int dir, std::set<std::string> &names) {
  Descriptor copy(dup(dir));
  return copy && read_names(copy, names);
}

const char *what_it_is(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  return "device";
}

// Below the directory at dir (path relative to the root, depth levels
// down), every directory that no set needs into out.
void walk(int dir, const std::string &path, int depth, const std::set<std::string> &set_paths,
          std::vector<FoundDirectory> &out) {
  std::set<std::string> names;
  if (!read_names_of(dir, names)) return;
  for (const std::string &name : names) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string child_path = path.empty() ? name : path + "/" + name;
    // A set's directory is its set's to check, entries and all.
    if (set_paths.count(child_path) != 0) continue;
    Descriptor child(openat(dir, name.c_str(), kDirectoryFlags));
    if (!child) continue;
    if (depth + 1 < kSetDepth || is_needed_by_a_set(child_path, set_paths)) {
      walk(child.get(), child_path, depth + 1, set_paths, out);
      continue;
    }
    FoundDirectory found{child_path, {}};
    if (read_names(child, found.entries)) out.push_back(std::move(found));
  }
}

}  // namespace

DirectoryListing list_set_directory(const std::string &root, const std::string &path) {
  DirectoryListing listing{DirectoryListing::State::kBadPath, {}, {}};
  std::vector<std::string> parts;
  if (!split(path, parts)) return listing;

  listing.state = DirectoryListing::State::kMissing;
  Descriptor dir(open_components(root, parts, parts.size()));
  if (!dir || !read_names_of(dir.get(), listing.entries)) return listing;
  for (const std::string &entry : listing.entries) {
    struct stat st;
    if (fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      listing.not_files[entry] = what_it_is(st.st_mode);
  }
  listing.state = DirectoryListing::State::kRead;
  return listing;
}

int sync_set_directory(const std::string &root, const std::string &path) {
  Descriptor dir(open_path(root, path));
  if (!dir) return errno;
  return fsync(dir.get()) == 0 ? 0 : errno;
}

std::string root_refusal(const std::string &root) {
  const std::string name = root_name(root);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || rozeduzari::is_trusted_root_link(st))
    return "";
  if (S_ISLNK(st.st_mode))
    return "the certificate root '" + name + "' is a symbolic link that uid " +
           std::to_string(st.st_uid) +
           " owns, which is never followed (only root's or the service's user's is)";
  return "the certificate root '" + name + "' is not a directory";
}

bool is_needed_by_a_set(const std::string &path, const std::set<std::string> &set_paths) {
  if (set_paths.count(path) != 0) return true;
  const std::string below = path + "/";
  auto it = set_paths.lower_bound(below);
  return it != set_paths.end() && it->compare(0, below.size(), below) == 0;
}

std::vector<FoundDirectory> unclaimed_directories(const std::string &root,
                                                  const std::set<std::string> &set_paths) {
  std::vector<FoundDirectory> found;
  Descriptor dir(rozeduzari::open_cert_root(root.c_str()));
  if (dir) walk(dir.get(), "", 0, set_paths, found);
  std::sort(found.begin(), found.end(),
            [](const FoundDirectory &a, const FoundDirectory &b) { return a.path < b.path; });
  return found;
}

std::vector<UnsafeDirectory> unsafe_directories(const std::string &root,
                                                const std::set<std::string> &set_paths) {
  std::map<std::string, UnsafeDirectory> found;
  // Whoever owns the certificate root can rename anything below it anyway:
  // in a user's own registry (a root of that user's), directories of that
  // user are as safe as root's are in a shared one.
  uid_t root_owner = cert_util_uid_root();
  {
    Descriptor cert_root(rozeduzari::open_cert_root(root.c_str()));
    struct stat st;
    if (cert_root && fstat(cert_root.get(), &st) == 0) root_owner = st.st_uid;
  }
  for (const std::string &path : set_paths) {
    std::vector<std::string> parts;
    if (!split(path, parts)) continue;
    Descriptor dir(rozeduzari::open_cert_root(root.c_str()));
    std::string walked;
    for (size_t i = 0; dir && i < kCallersLevels && i + 1 < parts.size(); ++i) {
      dir.reset(openat(dir.get(), parts[i].c_str(), kDirectoryFlags));
      walked += (i == 0 ? "" : "/") + parts[i];
      struct stat st;
      if (!dir || fstat(dir.get(), &st) != 0) break;
      const bool trusted = st.st_uid == cert_util_uid_root() || st.st_uid == cert_util_uid_wsd() ||
                           st.st_uid == root_owner;
      if (!trusted || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        found.emplace(walked, UnsafeDirectory{walked, st.st_uid, st.st_mode & 07777});
    }
  }
  std::vector<UnsafeDirectory> out;
  for (auto &entry : found) out.push_back(entry.second);
  return out;
}

int give_to_root(const std::string &root, const std::string &path) {
  Descriptor dir(open_path(root, path));
  if (!dir) return errno;
  // The owner first: a change of owner may clear mode bits.
  if (fchown(dir.get(), cert_util_uid_root(), 0) != 0 || fchmod(dir.get(), 0755) != 0) return errno;
  return 0;
}

int make_set_directory(const std::string &root, const std::string &path, int uid) {
  std::vector<std::string> parts;
  if (!split(path, parts) || parts.size() != 4) return EINVAL;
  // The parent as the library's create has it: the owner's, group 0, made
  // (with the directories above it, root's) when it is not there.
  const std::string parent = parts[0] + "/" + parts[1] + "/" + parts[2];
  if (!cert_util_target_dir_exists(parent.c_str()) &&
      cert_util_add_target_dir(parent.c_str(), uid, 0) != 0)
    return EACCES;
  Descriptor above(open_components(root, parts, 3));
  if (!above) return errno;
  struct stat owner;
  if (fstat(above.get(), &owner) != 0) return errno;
  if (static_cast<int>(owner.st_uid) != uid || owner.st_gid != 0) return EPERM;
  if (mkdirat(above.get(), parts[3].c_str(), 0750) != 0 && errno != EEXIST) return errno;
  // Opened without following a link before it is given away, so that a link
  // planted in its place hands nothing else to the owner.
  Descriptor dir(openat(above.get(), parts[3].c_str(), kDirectoryFlags));
  if (!dir || fchown(dir.get(), owner.st_uid, owner.st_gid) != 0) return errno;
  return 0;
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
