// Which files of a registry root's tools may take as the registry's: the set
// file and the properties file decide what is enabled in every set
// directory, so a tool that runs as root or as the service's user reads
// them only when one of those two owns them and no group or other may write
// them. A user's own registry (its files the user's) stays usable by that
// user, whose tools are not held to this.
#ifndef ROZEDUZARI_TOOLS_REGISTRY_TRUST_H
#define ROZEDUZARI_TOOLS_REGISTRY_TRUST_H

#include <sys/types.h>

#include <string>

namespace registry_trust {

// Whether uid is root or the service's user.
bool trusted_uid(uid_t uid);

// "" when this process need not hold the registry's files to the rule, or
// when they keep it; otherwise why not, naming the file, its owner and its
// mode, e.g. "the set file '/r/cert_set.conf' belongs to uid 1001 and has
// mode 0660: ...". A file that is not there is left to the loader.
std::string foreign_file_refusal();

// Unless VEVARODEROV_GID_CERT is set, sets it to the set file's group, so
// that the set file, its lock and the audit log keep the group that the
// registry was made with (a group of set owners reads the audit log) in
// every tool that writes them.
void keep_the_set_files_group();

}  // namespace registry_trust

#endif
