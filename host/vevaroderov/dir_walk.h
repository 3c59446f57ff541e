// Walking below the certificate root one component at a time, from open
// descriptors, never through a symbolic link.
#ifndef VEVARODEROV_DIR_WALK_H
#define VEVARODEROV_DIR_WALK_H

#include <unistd.h>

#include <string>
#include <vector>

namespace vevaroderov {

// An open descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The components of a path relative to the root; false when the path is
// empty, absolute, or has an empty, "." or ".." component.
bool split_relative(const char *path, std::vector<std::string> *components);
// The certificate root, opened as a directory; a link in its place is
// refused like any other below the base directory.
Fd open_root();
// The directory name inside dir, opened without following a link.
Fd open_dir_at(int dir, const char *name);
// Opens each of the first count components in turn from the root; the last
// directory reached, or an invalid Fd when one is missing or not a directory.
Fd walk(const std::vector<std::string> &components, size_t count);

}  // namespace vevaroderov

#endif
