// Walking below the certificate root one component at a time, from open
// descriptors, never through a symbolic link below the root.
#ifndef VEVARODEROV_DIR_WALK_H
#define VEVARODEROV_DIR_WALK_H

#include <string>
#include <vector>

#include "descriptor.h"

namespace vevaroderov {

using Fd = host::Fd;

// The components of a path relative to the root; false when the path is
// empty, absolute, or has an empty, "." or ".." component.
bool split_relative(const char *path, std::vector<std::string> *components);
// The certificate root, opened as a directory; a link in its place only when
// root or the service's user owns it (host::open_cert_root).
Fd open_root();
// The directory name inside dir, opened without following a link.
Fd open_dir_at(int dir, const char *name);
// Opens each of the first count components in turn from the root; the last
// directory reached, or an invalid Fd when one is missing or not a directory.
Fd walk(const std::vector<std::string> &components, size_t count);

}  // namespace vevaroderov

#endif
