/*
 * Copies a program and its libraries into one fresh temporary directory and remembers the result
 * per program in a process-wide map. reachable_copy() consults the map, checks the emulator's
 * files and the directories above the copy, then copies. An entry with an empty program records a
 * failed attempt; its directory is still removed when the map is destroyed at exit.
 */
#include "reachable_copy.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "host_fixture.h"

namespace testing_support {

namespace {

// The copies made by this process, removed with it.
class Copies {
 public:
  ~Copies() {
    for (const auto &entry : copies_) {
      const std::string dir = entry.second.library_dir;
      if (!dir.empty()) remove_tree(dir);
    }
  }
  std::map<std::string, ReachableCopy> copies_;
};

// Built at the first call and destroyed at normal process exit, which is what runs the removal.
Copies &copies() {
  static Copies all;
  return all;
}

bool copy_file(const std::string &from, const std::string &to, std::string *why) {
  char *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  // error belongs to whichever call failed; when reading fails, contents is still null and g_free
  // accepts that.
  if (!g_file_get_contents(from.c_str(), &contents, &length, &error) ||
      !g_file_set_contents(to.c_str(), contents, static_cast<gssize>(length), &error)) {
    *why = "cannot copy " + from + ": " + error->message;
    g_error_free(error);
    g_free(contents);
    return false;
  }
  g_free(contents);
  if (g_chmod(to.c_str(), 0755) != 0) {
    *why = "cannot make " + to + " readable for other users";
    return false;
  }
  return true;
}

std::string base_name(const std::string &path) {
  char *name = g_path_get_basename(path.c_str());
  std::string out = name;
  g_free(name);
  return out;
}

// An emulator loads the target's C library from a sysroot; the other user
// must reach that too.
bool emulator_reachable(std::string *why) {
  const char *emulator = getenv("ROZEDUZARI_TEST_EMULATOR");
  char **words = nullptr;
  if (emulator == nullptr || !g_shell_parse_argv(emulator, nullptr, &words, nullptr)) return true;
  bool reachable = true;
  // With "emu -L /opt/root", emu and -L are skipped as not absolute, and /opt/root is judged by
  // the search bits of /opt and /.
  for (char **word = words; *word != nullptr && reachable; ++word) {
    if (!g_path_is_absolute(*word) || !g_file_test(*word, G_FILE_TEST_EXISTS)) continue;
    if (!reachable_by_others(*word)) {
      *why = std::string("the emulator's ") + *word + " is closed to other users";
      reachable = false;
    }
  }
  g_strfreev(words);
  return reachable;
}

}  // namespace

// Climbs from the parent directory: for /tmp/x/prog it checks /tmp/x, /tmp and /. The file itself
// is not looked at, so it need not exist yet.
bool reachable_by_others(const std::string &path) {
  char *dir = g_path_get_dirname(path.c_str());
  std::string at = dir;
  g_free(dir);
  while (true) {
    GStatBuf st;
    if (g_stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == "/" || at == ".") return true;
    char *parent = g_path_get_dirname(at.c_str());
    at = parent;
    g_free(parent);
  }
}

const ReachableCopy *reachable_copy(const std::string &program, const std::string &libraries,
                                    std::string *why) {
  auto found = copies().copies_.find(program);
  if (found != copies().copies_.end()) {
    if (!found->second.program.empty()) return &found->second;
    *why = "the copy of " + program + " failed before";
    return nullptr;
  }
  if (!emulator_reachable(why)) return nullptr;

  GError *error = nullptr;
  char *made = g_dir_make_tmp("rozeduzari-programs-XXXXXX", &error);
  if (made == nullptr) {
    *why = std::string("cannot make a directory for the copies: ") + error->message;
    g_error_free(error);
    return nullptr;
  }
  const std::string dir = made;
  g_free(made);
  ReachableCopy copy{dir + "/" + base_name(program), dir};
  // Kept (and removed at exit) from here on, whatever follows.
  copies().copies_[program] = ReachableCopy{"", dir};
  // g_dir_make_tmp creates the directory with mode 0700, so it must be opened to others before the
  // check can pass.
  if (g_chmod(dir.c_str(), 0755) != 0 || !reachable_by_others(copy.program)) {
    *why = "the temporary directory " + dir + " is closed to other users (TMPDIR)";
    return nullptr;
  }
  if (!copy_file(program, copy.program, why)) return nullptr;
  char **paths = g_strsplit(libraries.c_str(), ":", -1);
  bool copied = true;
  for (char **path = paths; *path != nullptr && copied; ++path)
    if (**path != '\0') copied = copy_file(*path, dir + "/" + base_name(*path), why);
  g_strfreev(paths);
  if (!copied) return nullptr;
  // Replaces the placeholder only after every copy succeeded. Map nodes do not move, so the
  // returned pointer outlives later insertions.
  copies().copies_[program] = copy;
  return &copies().copies_[program];
}

}  // namespace testing_support
