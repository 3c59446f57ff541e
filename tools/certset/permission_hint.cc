/*
 * Explains a failed load, commit or save by matching the library's message and then looking at the
 * files as they stand now. Messages are compared by their exact wording, so a change of wording
 * there makes the hint vanish without an error. failure_hint() starts from a message,
 * unreported_save_hint() from the file system alone, and both show owner, group and mode through
 * described(). Where no case fits, they return an empty string.
 */
#include "permission_hint.h"

#include <errno.h>
#include <glib.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cert_util.h"
#include "support/glib_ptr.h"

namespace certset {

namespace {

std::string group_name(gid_t gid) {
  // A gid without an entry in the group database is shown as its number.
  const struct group *entry = getgrgid(gid);
  return entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid);
}

std::string mode_text(mode_t mode) {
  // The mask leaves at most four octal digits, so 8 bytes are enough: 0100644 becomes "0644".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// "'PATH' (uid U, group G, mode 0MMM)", or the reason it cannot be read.
std::string described(const std::string &path) {
  struct stat st;
  // lstat() describes a link itself, not what it points to.
  if (lstat(path.c_str(), &st) != 0) return "'" + path + "' (" + g_strerror(errno) + ")";
  return "'" + path + "' (uid " + std::to_string(st.st_uid) + ", group " + group_name(st.st_gid) +
         ", mode " + mode_text(st.st_mode) + ")";
}

std::string base_directory() {
  rozeduzari::UniqueString base(g_path_get_dirname(cert_util_get_cert_set_conf_full()));
  return base.get();
}

constexpr char kGroupRecipe[] =
    "only root and the certificate service's user write the registry's files; a set owner's "
    "create, set, remove and delete go to the certificate service, which makes them";

// The quoted path that message names after prefix, or "".
std::string quoted_after(const std::string &message, const std::string &prefix) {
  // rfind() from position 0 tests the start alone. With the chown prefix, "Failed to chown file
  // '/a/b': x" gives "/a/b"; without a closing quote the result is empty.
  if (message.rfind(prefix, 0) != 0) return "";
  const size_t end = message.find('\'', prefix.size());
  return end == std::string::npos ? "" : message.substr(prefix.size(), end - prefix.size());
}

}  // namespace

std::string access_hint(const std::string &path) {
  return described(path) + " is open to its owner and group only as its mode says; " + kGroupRecipe;
}

std::string unreported_save_hint() {
  const std::string base = base_directory();
  const std::string uid = std::to_string(getuid());
  // Making a file in a directory takes both write and search permission. access() tests with the
  // real uid, which is the one named in the text.
  if (access(base.c_str(), W_OK | X_OK) != 0) {
    // Taken first: describing the directory makes calls of its own.
    const std::string reason = g_strerror(errno);
    return "the set file is written as a new file in " + described(base) + ", which uid " + uid +
           " may not write (" + reason + "): " + kGroupRecipe;
  }
  const std::string set_file = cert_util_get_cert_set_conf_full();
  struct stat st;
  // Changing a mode is for the owner or root, judged by the effective uid. A set file that lstat()
  // cannot reach gives no hint.
  if (geteuid() != 0 && lstat(set_file.c_str(), &st) == 0 && st.st_uid != geteuid())
    return "only the owner of the set file " + described(set_file) +
           " may set its mode, and the new one was not written: " + kGroupRecipe;
  return "";
}

std::string load_failure_hint(const std::string &message) {
  const std::string set_file = cert_util_get_cert_set_conf_full();
  if (message.find(set_file) != std::string::npos || message == "Error decoding conf file")
    return "the set file '" + set_file +
           "' does not load: see RECOVERY in certset(1) ('man certset') for the steps that "
           "bring a damaged set file back";
  if (message == "Error while reading conf file")
    return "the properties file '" + std::string(cert_util_get_properties_conf_full()) +
           "' does not load; --verbose names the group that fails";
  return "";
}

std::string failure_hint(const std::string &message) {
  const std::string chowned = quoted_after(message, "Failed to chown file '");
  if (!chowned.empty()) {
    // The library says only that it failed; the same call again gives the
    // reason. Its target is the one the library chose, so it changes nothing
    // that the library would not have.
    const uid_t uid = getuid() == cert_util_uid_root() ? cert_util_uid_wsd() : getuid();
    const gid_t gid = cert_util_gid_cert();
    // A call that works this time leaves the reason empty, and the text then omits it.
    const std::string reason = chown(chowned.c_str(), uid, gid) == 0 ? "" : g_strerror(errno);
    return "the set file goes to uid " + std::to_string(uid) + " and group " + group_name(gid) +
           " (VEVARODEROV_GID_CERT; certset's default is the set file's own group)" +
           (reason.empty() ? "" : ": " + reason) +
           "; a process that is not root may give a file only to a group it is in";
  }
  // A rename needs write permission on the directory, not on the file it replaces, so the
  // directory is the one described.
  if (message.rfind("Failed to write file '", 0) == 0)
    return "the set file is written as a new file in " + described(base_directory()) +
           " and renamed over the old one, so the base directory must be writable: " + kGroupRecipe;
  const std::string directory = quoted_after(message, "Failed to create directory '");
  if (!directory.empty()) {
    // Making a directory needs write permission in its parent: for "/r/sets/a" that is "/r/sets".
    rozeduzari::UniqueString parent(g_path_get_dirname(directory.c_str()));
    return "a set's directory is made in " + described(parent.get()) + ": " + kGroupRecipe;
  }
  return "";
}

}  // namespace certset
