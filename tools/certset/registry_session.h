// The registry, open for the length of one command: opened in the mode that
// the global options ask for, closed with cert_set_destroy() on every path
// (also after an init that failed, which may hold the lock).
#ifndef CERTSET_REGISTRY_SESSION_H
#define CERTSET_REGISTRY_SESSION_H

#include "command_line.h"

namespace certset {

class RegistrySession {
 public:
  // Opens the registry; on failure prints why.
  explicit RegistrySession(const Invocation &invocation);
  ~RegistrySession();
  RegistrySession(const RegistrySession &) = delete;
  RegistrySession &operator=(const RegistrySession &) = delete;

  bool open() const { return status_ == 0; }
  // The exit status of a failed open: kBusy for a lock that another process
  // held until the wait ran out, else kFailure.
  int status() const { return status_; }

  // Loads the registry again from the files, quietly; false when that fails.
  bool reload();

 private:
  int init() const;

  const Invocation &invocation_;
  int status_;
};

}  // namespace certset

#endif
