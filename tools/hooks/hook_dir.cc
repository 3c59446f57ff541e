#include "hook_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "descriptor.h"

namespace hooks {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string owner_and_mode(const struct stat &st) {
  return "owner uid " + std::to_string(st.st_uid) + ", mode " + mode_text(st.st_mode);
}

// Why st may not hold or be a hook: "" when it may. A directory that others
// may write is safe only with the sticky bit, which keeps them from
// renaming or replacing what is not theirs.
std::string distrust(const struct stat &st, uid_t owner, bool directory) {
  if (st.st_uid != 0 && st.st_uid != owner)
    return "belongs to neither root nor the registry's owner (uid " + std::to_string(owner) + ")";
  if ((st.st_mode & 022) != 0 && !(directory && (st.st_mode & S_ISVTX) != 0))
    return "may be written by others than its owner";
  return "";
}

}  // namespace

const char kHookDirName[] = "hooks.d";

bool runnable_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '_' || c == '-'; });
}

std::vector<Hook> trusted_hooks(const std::string &base, uid_t owner,
                                const std::function<void(const std::string &)> &warn) {
  std::vector<Hook> hooks;
  // A hook starts in "/", so its path must not depend on this process's
  // working directory.
  char *absolute = g_canonicalize_filename(kHookDirName, base.c_str());
  const std::string dir_path = absolute;
  g_free(absolute);
  host::Fd dir(open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!dir) {
    if (errno == ENOENT) return hooks;
    if (lstat(dir_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      warn("hooks not run: '" + dir_path + "' is a link, which is not followed");
    else
      warn("hooks not run: cannot open '" + dir_path + "': " + g_strerror(errno));
    return hooks;
  }
  // The base directory too: whoever may rename entries there could put a
  // directory of their own in place of hooks.d between this check and the
  // start of a hook.
  struct stat base_st;
  if (stat(base.c_str(), &base_st) != 0) {
    warn("hooks not run: cannot examine '" + base + "': " + g_strerror(errno));
    return hooks;
  }
  const std::string base_why = distrust(base_st, owner, true);
  if (!base_why.empty()) {
    warn("hooks not run: the base directory '" + base + "' " + base_why + " (" +
         owner_and_mode(base_st) + ")");
    return hooks;
  }
  if (fstat(dir.get(), &st) != 0) {
    warn("hooks not run: cannot examine '" + dir_path + "': " + g_strerror(errno));
    return hooks;
  }
  const std::string dir_why = distrust(st, owner, false);
  if (!dir_why.empty()) {
    warn("hooks not run: '" + dir_path + "' " + dir_why + " (" + owner_and_mode(st) + ")");
    return hooks;
  }

  // fdopendir takes the descriptor over; a copy keeps one for fstatat.
  DIR *stream = fdopendir(dup(dir.get()));
  if (stream == nullptr) {
    warn("hooks not run: cannot read '" + dir_path + "': " + g_strerror(errno));
    return hooks;
  }
  std::vector<std::string> names;
  while (const dirent *entry = readdir(stream))
    if (runnable_name(entry->d_name)) names.emplace_back(entry->d_name);
  closedir(stream);
  std::sort(names.begin(), names.end());

  for (const std::string &name : names) {
    const std::string path = dir_path + "/" + name;
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      warn("hook '" + path + "' skipped: a link, which is not followed (" + owner_and_mode(st) +
           ")");
      continue;
    }
    // As the directory's other entries (a README, a subdirectory): not
    // hooks, and no warning.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
    const std::string why = distrust(st, owner, false);
    if (!why.empty()) {
      warn("hook '" + path + "' skipped: it " + why + " (" + owner_and_mode(st) + ")");
      continue;
    }
    hooks.push_back(Hook{name, path});
  }
  return hooks;
}

}  // namespace hooks
