/*
 * Judges the registry's set and properties files by owner and write bits when the process runs as
 * a trusted uid, and passes the set file's group on through the environment.
 */
#include "registry_trust.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_util.h"

namespace registry_trust {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  g_snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The file's refusal, or "" when it keeps the rule or is not there.
std::string refusal(const char *what, const std::string &path) {
  struct stat st;
  // lstat looks at a link itself, not its target; Linux gives links mode 0777, so one is refused
  // whoever owns it.
  if (lstat(path.c_str(), &st) != 0) return "";
  if (trusted_uid(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  return std::string("the ") + what + " '" + path + "' belongs to uid " +
         std::to_string(st.st_uid) + " and has mode " + mode_text(st.st_mode) +
         ": root and the certificate service's user read only a registry file that one of them "
         "owns and no group or other may write";
}

}  // namespace

bool trusted_uid(uid_t uid) { return uid == 0 || uid == cert_util_uid_wsd(); }

std::string foreign_file_refusal() {
  // The effective uid counts, since file access goes by it.
  if (!trusted_uid(geteuid())) return "";
  std::string why = refusal("set file", cert_util_get_cert_set_conf_full());
  if (why.empty()) why = refusal("properties file", cert_util_get_properties_conf_full());
  return why;
}

void keep_the_set_files_group() {
  // A value already there wins, even an empty one.
  if (g_getenv("VEVARODEROV_GID_CERT") != nullptr) return;
  struct stat st;
  if (stat(cert_util_get_cert_set_conf_full(), &st) != 0) return;
  g_setenv("VEVARODEROV_GID_CERT", std::to_string(st.st_gid).c_str(), TRUE);
}

}  // namespace registry_trust
