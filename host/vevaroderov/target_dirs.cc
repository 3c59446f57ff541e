// Target directories below the certificate root (function/actor/service).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "cert_util.h"
#include "dir_walk.h"
#include "fault_plan.h"
#include "host_export.h"

namespace {

using vevaroderov::Fd;

// The target directory itself, and the directories made above it.
constexpr mode_t kTargetDirMode = 0750;
constexpr mode_t kAboveTargetMode = 0755;

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Whether this process may give a file of its own to gid: root may give it
// to any group, any other process only to a group it is in.
bool may_give_group(gid_t gid) {
  if (geteuid() == 0 || getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int read = getgroups(count, groups.data());
  return read > 0 && std::find(groups.begin(), groups.begin() + read, gid) != groups.begin() + read;
}

// The mode is set first and whole (mkdirat's is cut by the umask), while the
// caller still owns the directory. A group that the caller may not give is
// left as the directory got it (its parent's, below a set-group-id
// directory such as the root of a registry made for a group): for a process
// that is not root, group 0 is out of reach.
bool give(int dir, const Owner &owner) {
  if (may_give_group(owner.gid))
    return fchmod(dir, owner.mode) == 0 && fchown(dir, owner.uid, owner.gid) == 0;
  // The inherited group stays, and with it the set-group-id bit that hands
  // it down to the directories below.
  struct stat st;
  return fstat(dir, &st) == 0 && fchmod(dir, owner.mode | (st.st_mode & S_ISGID)) == 0 &&
         fchown(dir, owner.uid, static_cast<gid_t>(-1)) == 0;
}

Fd open_target(const char *rel) {
  std::vector<std::string> components;
  if (!vevaroderov::split_relative(rel, &components)) return Fd();
  return vevaroderov::walk(components, components.size());
}

// A directory made by cert_util_add_target_dir, undone when a later step fails.
struct Created {
  int parent;
  std::string name;
};

void undo(const std::vector<Created> &created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    unlinkat(it->parent, it->name.c_str(), AT_REMOVEDIR);
}

}  // namespace

HOST_EXPORT int cert_util_target_dir_exists(const char *rel) {
  if (HOST_FAILS("cert_util_target_dir_exists")) return 0;
  return open_target(rel) ? 1 : 0;
}

HOST_EXPORT void cert_util_target_dir_get_owner(const char *rel, int *uid, int *gid) {
  if (HOST_FAILS("cert_util_target_dir_get_owner")) return;
  Fd dir = open_target(rel);
  struct stat st;
  if (!dir || fstat(dir.get(), &st) != 0) return;
  if (uid) *uid = static_cast<int>(st.st_uid);
  if (gid) *gid = static_cast<int>(st.st_gid);
}

// Only the directories made here get an owner; existing ones keep theirs.
// The last component goes to uid:gid; those above it stay the caller's,
// group 0 and writable by the caller alone, so that the owner of one set can
// neither rename nor replace a directory that another owner's set lies in.
HOST_EXPORT int cert_util_add_target_dir(const char *rel, int uid, int gid) {
  if (HOST_FAILS("cert_util_add_target_dir")) return 1;
  std::vector<std::string> components;
  if (!vevaroderov::split_relative(rel, &components)) return 1;
  std::vector<Fd> chain;
  chain.push_back(vevaroderov::open_root());
  if (!chain.back()) return 1;
  std::vector<Created> created;
  for (size_t i = 0; i < components.size(); ++i) {
    const char *name = components[i].c_str();
    const bool last = i + 1 == components.size();
    const Owner owner =
        last ? Owner{static_cast<uid_t>(uid), static_cast<gid_t>(gid), kTargetDirMode}
             : Owner{geteuid(), 0, kAboveTargetMode};
    int parent = chain.back().get();
    Fd next = vevaroderov::open_dir_at(parent, name);
    if (!next && errno == ENOENT) {
      if (mkdirat(parent, name, owner.mode) != 0) {
        undo(created);
        return 1;
      }
      created.push_back({parent, name});
      next = vevaroderov::open_dir_at(parent, name);
      if (next && !give(next.get(), owner)) next.reset();
    }
    if (!next) {
      undo(created);
      return 1;
    }
    chain.push_back(std::move(next));
  }
  return 0;
}
