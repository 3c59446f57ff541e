// A set owner's change of the registry itself (a new set, new member lists,
// a set taken out or deleted), made by the service on the owner's behalf:
// only the service, as root or the service's user, writes the set file, and
// it makes a change only for a peer that owns the set's record and
// directory. Made with the library in server mode, under the registry lock;
// the directories on the way to a new set are made by the service (its
// own, 0755), the set's service directory and the set's own directory
// belong to the peer.
#ifndef ROZEDUZARI_CERTSVC_REGISTRY_CHANGE_H
#define ROZEDUZARI_CERTSVC_REGISTRY_CHANGE_H

#include <string_view>

#include "outcome.h"
#include "request_handler.h"

namespace certsvc {

// The outcome of a request payload of the registry change type: its
// change record names what was asked; its ops are the enables and disables
// that the commit made.
Outcome handle_registry_change(const Peer &peer, std::string_view payload,
                               const HandlerPolicy &policy);

}  // namespace certsvc

#endif
