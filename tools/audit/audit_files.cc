/*
 * Finds the files of the audit log, opens them with care and hands their lines to callbacks,
 * oldest file first. read_log() lists the files, passes each through read_lines(), then lists them
 * again to see whether a rotation came in between. read_lines() opens through open_regular(),
 * which tells a missing file from one of the wrong type and from a failure. The settings for the
 * log come from the registry's location and the environment. No state is kept between calls.
 */
#include "audit_files.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cert_util.h"

namespace audit {

namespace {

// A value that is not a plain decimal number, or lies outside min to max, is not clamped: with a
// minimum of 256, "100" gives the fallback.
guint64 env_number(const char *variable, guint64 fallback, guint64 min, guint64 max) {
  const char *text = g_getenv(variable);
  guint64 value = 0;
  if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, min, max, &value, nullptr))
    return fallback;
  return value;
}

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

const char kGenesisHash[] = "0000000000000000000000000000000000000000000000000000000000000000";

Settings settings_from_environment(const std::string &identifier) {
  Settings settings;
  char *base = g_path_get_dirname(cert_util_get_cert_set_conf_full());
  char *path = g_build_filename(base, "audit.log", nullptr);
  settings.path = path;
  g_free(path);
  // The log belongs to the service's user, unless the registry is a user's
  // own (a base directory that user owns, not root's): then to that user,
  // who alone writes there anyway. A registry made for a group keeps a
  // base directory of root's, so no set owner ever owns the log.
  struct stat base_st;
  const bool own_registry =
      stat(base, &base_st) == 0 && base_st.st_uid != 0 && base_st.st_uid != cert_util_uid_root();
  g_free(base);
  settings.max_bytes = static_cast<size_t>(
      env_number("ROZEDUZARI_AUDIT_MAX_BYTES", settings.max_bytes, 256, G_MAXINT32));
  settings.keep =
      static_cast<unsigned>(env_number("ROZEDUZARI_AUDIT_KEEP", settings.keep, 1, kMaxKeep));
  settings.lock_timeout_ms = static_cast<int>(
      env_number("VEVARODEROV_LOCK_TIMEOUT_MS", settings.lock_timeout_ms, 0, G_MAXINT32));
  // base_st is read only when own_registry is true, which implies that stat() filled it. If stat()
  // failed, the log goes to the service's user.
  settings.owner = own_registry ? base_st.st_uid : cert_util_uid_wsd();
  settings.group = cert_util_gid_cert();
  settings.identifier = identifier;
  return settings;
}

std::string rotated_name(const std::string &path, unsigned n) {
  return path + "." + std::to_string(n);
}

std::string kind_of_file(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFSOCK:
      return "a socket";
    case S_IFDIR:
      return "a directory";
  }
  return "no regular file";
}

// On kFile the caller owns *fd and must close it; otherwise *fd is untouched. With kNotRegular
// st->st_mode holds the type found, with kFailed errno holds the reason.
Opened open_regular(const std::string &name, int flags, mode_t mode, int *fd, struct stat *st) {
  // The type first, so that a device is never opened at all; the open then
  // neither follows a link nor waits for a FIFO's other end, should one
  // come in between, and fstat has the last word.
  if (lstat(name.c_str(), st) == 0 && !S_ISREG(st->st_mode)) return Opened::kNotRegular;
  const int opened = open(name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
  if (opened < 0) {
    if (errno == ENOENT) return Opened::kMissing;
    if (errno == ELOOP) {
      st->st_mode = S_IFLNK;
      return Opened::kNotRegular;
    }
    // Opening a FIFO for writing without blocking gives ENXIO when nobody reads from it.
    if (errno == ENXIO) {
      st->st_mode = S_IFIFO;
      return Opened::kNotRegular;
    }
    return Opened::kFailed;
  }
  if (fstat(opened, st) != 0) {
    // close() may change errno, which the caller reads for its message.
    const int saved = errno;
    close(opened);
    errno = saved;
    return Opened::kFailed;
  }
  if (!S_ISREG(st->st_mode)) {
    close(opened);
    return Opened::kNotRegular;
  }
  *fd = opened;
  return Opened::kFile;
}

std::vector<LogFile> existing_files(const std::string &path) {
  std::vector<LogFile> files;
  struct stat st;
  // Counts down because higher numbers are older. All numbers up to kMaxKeep are tried, so gaps do
  // no harm.
  for (unsigned n = kMaxKeep; n >= 1; --n) {
    const std::string name = rotated_name(path, n);
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.push_back({name, true, st.st_ino});
  }
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    files.push_back({path, false, st.st_ino});
  return files;
}

namespace {

bool same_files(const std::vector<LogFile> &a, const std::vector<LogFile> &b) {
  if (a.size() != b.size()) return false;
  // Rotation gives old names to other files, so equal names alone prove nothing; the inodes must
  // match too.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].inode != b[i].inode) return false;
  return true;
}

}  // namespace

bool read_log(const std::string &path, const std::function<void()> &start,
              const std::function<void(const LogFile &file)> &file,
              const std::function<void(std::string_view line, bool terminated)> &line,
              std::string *error) {
  // Every pass begins with start(), where the caller must drop what it gathered before. After the
  // fourth pass the result is accepted even if the files changed again.
  for (int attempt = 0;; ++attempt) {
    const std::vector<LogFile> files = existing_files(path);
    start();
    for (const LogFile &each : files) {
      file(each);
      if (!read_lines(each.name, line, error)) return false;
    }
    if (attempt >= 3 || same_files(files, existing_files(path))) return true;
  }
}

bool read_lines(const std::string &file,
                const std::function<void(std::string_view line, bool terminated)> &each,
                std::string *error) {
  int fd = -1;
  struct stat st;
  switch (open_regular(file, O_RDONLY, 0, &fd, &st)) {
    case Opened::kFile:
      break;
    case Opened::kMissing:
      // Rotated away since it was listed: read_log reads again.
      return true;
    case Opened::kNotRegular:
      *error = file + ": " + kind_of_file(st.st_mode) + ", not a regular file";
      return false;
    case Opened::kFailed:
      *error = file + ": " + g_strerror(errno);
      return false;
  }
  std::unique_ptr<FILE, FileCloser> in(fdopen(fd, "r"));
  if (!in) {
    *error = file + ": " + g_strerror(errno);
    // fdopen() takes over the descriptor only when it succeeds.
    close(fd);
    return false;
  }
  char *buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  errno = 0;
  while ((length = getline(&buffer, &capacity, in.get())) > 0) {
    const bool terminated = buffer[length - 1] == '\n';
    // The view points into the buffer that getline() reuses, so it holds only during the call.
    // "ab\n" is passed as "ab" with true, a final "ab" with false.
    each(std::string_view(buffer, static_cast<size_t>(length - (terminated ? 1 : 0))), terminated);
  }
  const int saved = errno;
  // getline() returns -1 both at the end and on an error; only ferror() tells them apart.
  const bool failed = std::ferror(in.get()) != 0;
  std::free(buffer);
  if (failed) {
    *error = file + ": " + g_strerror(saved);
    return false;
  }
  return true;
}

// Gives 64 lowercase hex digits, the form that is_hash() in audit_chain.cc demands. Lines come
// without their newline, so it is not part of the hash.
std::string line_hash(std::string_view line) {
  char *hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(line.data()), line.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

}  // namespace audit
