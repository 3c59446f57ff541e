// An open file descriptor, closed when it goes.
#ifndef ROZEDUZARI_SUPPORT_DESCRIPTOR_H
#define ROZEDUZARI_SUPPORT_DESCRIPTOR_H

#include <unistd.h>

namespace rozeduzari {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace rozeduzari

#endif
