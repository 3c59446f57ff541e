// The registry, open in server mode for one change or one look at the set
// file: closed (and its lock released) on every path, and the process's
// error record cleared before, so that a failure names this use's cause.
#ifndef ROZEDUZARI_CERTSVC_OPEN_REGISTRY_H
#define ROZEDUZARI_CERTSVC_OPEN_REGISTRY_H

#include <sys/types.h>

#include "cert_util_error.h"
#include "rozeduzari.h"

namespace certsvc {

class OpenRegistry {
 public:
  explicit OpenRegistry(uid_t uid) {
    cert_util_error_code_msg(0, "");
    open_ = cert_set_init_server(static_cast<int>(uid)) == 0;
  }
  ~OpenRegistry() { cert_set_destroy(); }
  OpenRegistry(const OpenRegistry &) = delete;
  OpenRegistry &operator=(const OpenRegistry &) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

}  // namespace certsvc

#endif
