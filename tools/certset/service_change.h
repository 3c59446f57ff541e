// A set owner's changes of the registry, sent whole to the certificate
// service: a process that is neither root nor the service's user and may
// not rewrite the set file asks the service to create, change, take out or
// delete its sets, and the service makes the change for it.
#ifndef CERTSET_SERVICE_CHANGE_H
#define CERTSET_SERVICE_CHANGE_H

#include <string>

#include "cert_msg_wire.h"
#include "command_line.h"

namespace certset {

// Whether this command's changes go to the service: client mode, a process
// that is neither root nor the service's user, and a base directory that
// it may not write (a user's own registry stays the user's to write).
bool changes_through_service(const Invocation &invocation);

// Sends change and waits for the answer; kSuccess once the service made it,
// otherwise the exit status after an error line that says why. The
// registry must be closed meanwhile: the service takes its lock.
int send_change(const Invocation &invocation, const cert_msg_wire::RegistryChange &change);

}  // namespace certset

#endif
