#include "audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audit_line.h"
#include "support/descriptor.h"
#include "system_log.h"

namespace audit {

namespace {

using Fd = rozeduzari::Descriptor;

constexpr mode_t kMode = 0640;
// The lock is for writers only: a reader of the group who could open it
// could hold it, and stop every writer.
constexpr mode_t kLockMode = 0600;
// How far back the writer looks for the last record behind lines that are
// not records (cut ones).
constexpr int kTailLines = 8;

struct Failure {
  std::string message;
  bool too_late = false;
};

std::string system_error(const std::string &what, const std::string &path) {
  return what + " '" + path + "': " + g_strerror(errno);
}

// Gives a new file of the log its owner, group and mode; false when that
// failed. Only root may give it to another user, so any other writer keeps
// itself as owner, and the group of its own when it is not in the log's.
bool set_owner_and_mode(int fd, const Settings &settings, mode_t mode) {
  // The mode first, while the writer still owns the file: a root without
  // CAP_FOWNER (the confined service) may not change the mode of a file
  // that it has given away, and no set-id bit is at stake for a chown to
  // clear.
  if (fchmod(fd, mode) != 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Already so (the usual case of a root-owned registry): no chown, which
  // a confined service may not be allowed to call at all.
  if (st.st_uid == settings.owner && st.st_gid == settings.group) return true;
  if (geteuid() == 0) return fchown(fd, settings.owner, settings.group) == 0;
  return fchown(fd, static_cast<uid_t>(-1), settings.group) == 0 || errno == EPERM;
}

// Only root and the log's owner make its files: a file that another user
// made stays theirs, and they could edit it.
int create_flag(const Settings &settings) {
  return geteuid() == 0 || geteuid() == settings.owner ? O_CREAT : 0;
}

// A file of the log that someone else made (one who may write the
// directory could put one in its place) or that others may write is not
// written to.
void check_owner(const struct stat &st, const std::string &path, const Settings &settings) {
  if (st.st_uid != 0 && st.st_uid != settings.owner)
    throw Failure{"'" + path + "' belongs to uid " + std::to_string(st.st_uid) +
                  ", not to the log's owner"};
  if ((st.st_mode & 022) != 0)
    throw Failure{"'" + path + "' may be written by others than its owner (mode " +
                  std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                  std::to_string(st.st_mode & 7) + ")"};
}

// The lock of every writer: flock on PATH.lock, which only writers may open,
// tried with backoff until the wait runs out (the settings' timeout, or the
// caller's deadline when that comes first), so that a writer that hangs
// holding it does not stop the others for good.
Fd take_lock(const Settings &settings, int64_t deadline_us) {
  const std::string path = settings.path + ".lock";
  const gint64 start = g_get_monotonic_time();
  if (start >= deadline_us)
    throw Failure{"the request's deadline passed before the lock '" + path + "' was tried", true};
  Fd fd(open(path.c_str(), O_RDWR | create_flag(settings) | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) throw Failure{system_error("cannot open the lock", path)};
  if (st.st_size == 0 && st.st_uid == geteuid() &&
      !set_owner_and_mode(fd.get(), settings, kLockMode))
    throw Failure{system_error("cannot give its owner and mode to the lock", path)};
  check_owner(st, path, settings);
  const gint64 timeout = start + gint64{settings.lock_timeout_ms} * 1000;
  const bool deadline_first = deadline_us <= timeout;
  const gint64 end = deadline_first ? deadline_us : timeout;
  gint64 pause_us = 200;
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) throw Failure{system_error("cannot lock", path)};
    const gint64 now = g_get_monotonic_time();
    if (now >= end) {
      if (deadline_first)
        throw Failure{
            "the request's deadline passed while another writer held the lock '" + path + "'",
            true};
      throw Failure{"another writer held the lock '" + path + "' for longer than " +
                    std::to_string(settings.lock_timeout_ms) + " ms"};
    }
    // The last pause ends at the end of the wait, not past it.
    g_usleep(static_cast<gulong>(std::min(pause_us, end - now)));
    pause_us = std::min<gint64>(pause_us * 2, 20000);
  }
  return fd;
}

// What the next record continues: the hash of the last line and the seq of
// the last record.
struct Chain {
  std::string prev = kGenesisHash;
  long long seq = 0;
  bool cut = false;  // the file ends inside a line
};

bool read_at(int fd, std::string &out, off_t offset, size_t length) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, &out[done], length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The chain at the end of the file open on fd, size (> 0) bytes long. Reads
// back in blocks until it holds the last line and, when that is no record,
// a few lines before it.
bool chain_at_end(int fd, off_t size, Chain &chain) {
  constexpr size_t kBlock = 64 * 1024;
  std::string pending;
  if (!read_at(fd, pending, size - 1, 1)) return false;
  chain.cut = pending[0] != '\n';
  // pending holds the bytes from start up to the end of the line examined.
  off_t start = chain.cut ? size : size - 1;
  pending.clear();
  bool have_last = false;
  for (int examined = 0;;) {
    const size_t newline = pending.rfind('\n');
    if (newline == std::string::npos && start > 0) {
      const size_t length = static_cast<size_t>(std::min<off_t>(start, kBlock));
      start -= static_cast<off_t>(length);
      std::string block;
      if (!read_at(fd, block, start, length)) return false;
      pending.insert(0, block);
      continue;
    }
    const std::string_view line =
        std::string_view(pending).substr(newline == std::string::npos ? 0 : newline + 1);
    if (!have_last) {
      chain.prev = line_hash(line);
      have_last = true;
    }
    if (auto record = Record::parse(line)) {
      if (auto seq = record->number("seq")) {
        chain.seq = *seq;
        return true;
      }
    }
    if (++examined >= kTailLines || newline == std::string::npos) return true;
    pending.erase(newline);
  }
}

// The chain that a new record continues: the end of the current file, or of
// the newest rotated one when rotation has just left the current one empty.
Chain current_chain(int fd, off_t size, const Settings &settings) {
  Chain chain;
  if (size > 0) {
    if (!chain_at_end(fd, size, chain)) throw Failure{system_error("cannot read", settings.path)};
    return chain;
  }
  const std::string older = rotated_name(settings.path, 1);
  Fd previous(open(older.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (previous && fstat(previous.get(), &st) == 0 && st.st_size > 0) {
    if (!chain_at_end(previous.get(), st.st_size, chain))
      throw Failure{system_error("cannot read", older)};
    chain.cut = false;
  }
  return chain;
}

// After a rotation: the new names on disk before the records go on.
void sync_directory(const std::string &path) {
  char *dir = g_path_get_dirname(path.c_str());
  const std::string name = dir;
  g_free(dir);
  Fd fd(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || fsync(fd.get()) != 0) throw Failure{system_error("cannot sync", name)};
}

// PATH becomes PATH.1, PATH.1 PATH.2 and so on; the file past the kept
// number goes.
void rotate(const Settings &settings) {
  const std::string oldest = rotated_name(settings.path, settings.keep);
  if (unlink(oldest.c_str()) != 0 && errno != ENOENT)
    throw Failure{system_error("cannot remove", oldest)};
  for (unsigned n = settings.keep; n > 1; --n) {
    const std::string from = rotated_name(settings.path, n - 1);
    if (rename(from.c_str(), rotated_name(settings.path, n).c_str()) != 0 && errno != ENOENT)
      throw Failure{system_error("cannot rotate", from)};
  }
  if (rename(settings.path.c_str(), rotated_name(settings.path, 1).c_str()) != 0)
    throw Failure{system_error("cannot rotate", settings.path)};
}

Fd open_log(const Settings &settings, struct stat &st) {
  Fd fd(open(settings.path.c_str(),
             O_RDWR | O_APPEND | create_flag(settings) | O_NOFOLLOW | O_CLOEXEC, kMode));
  if (!fd || fstat(fd.get(), &st) != 0) throw Failure{system_error("cannot open", settings.path)};
  if (!S_ISREG(st.st_mode)) throw Failure{"'" + settings.path + "' is not a regular file"};
  // A new file, or one whose owner could not be given before: it stays
  // empty until it has its owner and mode.
  if (st.st_size == 0) {
    if (!set_owner_and_mode(fd.get(), settings, kMode))
      throw Failure{system_error("cannot give its owner and mode to", settings.path)};
    if (fstat(fd.get(), &st) != 0) throw Failure{system_error("cannot open", settings.path)};
  }
  check_owner(st, settings.path, settings);
  return fd;
}

std::string now_utc() {
  GDateTime *now = g_date_time_new_now_utc();
  char *text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S.%fZ");
  std::string out = text;
  g_free(text);
  g_date_time_unref(now);
  return out;
}

struct Written {
  std::string line;
  long long seq;
  std::string prev;
};

}  // namespace

Log::Status Log::append(const std::vector<Entry> &entries, int64_t deadline_us, std::string *error,
                        Sync sync) {
  std::vector<Written> written;
  try {
    Fd lock = take_lock(settings_, deadline_us);
    struct stat st;
    Fd fd = open_log(settings_, st);
    Chain chain = current_chain(fd.get(), st.st_size, settings_);

    const std::string time = now_utc();
    std::string text = chain.cut ? "\n" : "";
    for (const Entry &entry : entries) {
      Written line{"{\"seq\":" + std::to_string(++chain.seq) + ",\"time\":\"" + time + "\"," +
                       entry.members() + ",\"prev\":\"" + chain.prev + "\"}",
                   chain.seq, chain.prev};
      chain.prev = line_hash(line.line);
      text += line.line + "\n";
      written.push_back(std::move(line));
    }
    if (st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) + text.size() > settings_.max_bytes) {
      rotate(settings_);
      fd = open_log(settings_, st);
      if (chain.cut) text.erase(0, 1);
      sync_directory(settings_.path);
    }
    // Under the lock no other writer appends, so a short write is simply
    // continued; what a crash or a failed write cuts off, the next append
    // closes.
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure{system_error("cannot write", settings_.path)};
      done += static_cast<size_t>(n);
    }
    if (sync == Sync::kNow && fdatasync(fd.get()) != 0)
      throw Failure{system_error("cannot sync", settings_.path)};
  } catch (const Failure &failure) {
    const std::string reason = "not recorded in the audit log: " + failure.message;
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", reason.c_str());
    warn_in_system_log(settings_.identifier, reason);
    if (error) *error = reason;
    return failure.too_late ? Status::kTooLate : Status::kFailed;
  }
  for (size_t i = 0; i < written.size(); ++i)
    send_to_system_log(settings_.identifier, written[i].line, written[i].seq, written[i].prev,
                       entries[i]);
  return Status::kRecorded;
}

}  // namespace audit
