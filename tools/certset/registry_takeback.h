// Root taking back a registry that a group could write (one made by the
// withdrawn 'init --group'): the base directory, the certificate root and
// the registry's files go back to root, group 0, without group or other
// write, and without the set-group-id bit that handed the group down.
#ifndef CERTSET_REGISTRY_TAKEBACK_H
#define CERTSET_REGISTRY_TAKEBACK_H

#include <string>
#include <vector>

namespace certset {

struct TakenBack {
  std::string path;
  unsigned uid, gid, mode;  // as it was
  unsigned new_uid, new_mode;
  std::string error;  // why it could not be taken back; "" when it was
};

// What was not root's (or the service user's) to write, before it was
// taken back; nothing when the registry is root's already. With dry_run
// nothing is changed.
std::vector<TakenBack> take_back_registry(bool dry_run);

}  // namespace certset

#endif
