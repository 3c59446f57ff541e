// An open file descriptor, closed with its owner; the host libraries' walks
// pass it from step to step. The library keeps a class of the same shape in
// src/support: the host libraries stand in for separate platform libraries
// and take nothing from the library's own sources.
#ifndef HOST_COMMON_DESCRIPTOR_H
#define HOST_COMMON_DESCRIPTOR_H

#include <errno.h>
#include <unistd.h>

namespace host {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Takes fd in place of the one held, keeping errno as fd's open left it.
  void reset(int fd = -1) {
    const int saved = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    errno = saved;
  }

 private:
  int fd_;
};

}  // namespace host

#endif
