// An open file descriptor, closed when it goes.
#ifndef ROZEDUZARI_SUPPORT_DESCRIPTOR_H
#define ROZEDUZARI_SUPPORT_DESCRIPTOR_H

#include <errno.h>
#include <unistd.h>

namespace rozeduzari {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(); }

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

}  // namespace rozeduzari

#endif
