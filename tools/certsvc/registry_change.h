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
// that the commit made. With config's journal, the change's plan (every
// entry that the library will change, with its prior state, and the set's
// record before and after) is synced there before the library changes
// anything, and the change is settled by the set file afterwards: saved, it
// stands; not saved, its entries are taken back. The plan is left open
// (the record's plan_to_end): the caller ends it once the outcome is
// recorded. config's checkpoint is called at "journal-synced", "first-op",
// "middle", "last-op" and "saved".
Outcome handle_registry_change(const Peer &peer, std::string_view payload,
                               const HandlerPolicy &policy,
                               const TransactionConfig *config = nullptr);

}  // namespace certsvc

#endif
