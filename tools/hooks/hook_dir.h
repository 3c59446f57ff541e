// The hooks of a registry: the executables in hooks.d/ of its base
// directory, in the byte order of their names. Only names of letters,
// digits, '_' and '-' count (so editor backups, package leftovers such as
// NAME.dpkg-old and hidden files never run), and only regular files with an
// execute bit; links are not followed. Since a hook runs with the powers of
// the process that runs it, only hooks that belong to root or the
// registry's owner, in a hooks.d (and base directory) of theirs, run; any
// other is skipped with a warning naming its owner and mode.
#ifndef HOOKS_HOOK_DIR_H
#define HOOKS_HOOK_DIR_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hooks {

struct Hook {
  std::string name;  // as in hooks.d
  std::string path;  // base/hooks.d/name
};

// The directory's name in the base directory.
extern const char kHookDirName[];

// Whether name is one that runs (the naming rule above).
bool runnable_name(std::string_view name);

// The trusted hooks of the registry in base, whose owner (besides root) is
// owner; each skipped one, and a hooks.d that is not trusted, is reported
// to warn, one line each. No hooks.d: none, and no warning.
std::vector<Hook> trusted_hooks(const std::string &base, uid_t owner,
                                const std::function<void(const std::string &)> &warn);

}  // namespace hooks

#endif
