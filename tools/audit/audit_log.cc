#include "audit_log.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <optional>

#include "audit_head.h"
#include "audit_line.h"
#include "audit_schema.h"
#include "support/descriptor.h"
#include "system_log.h"

namespace audit {

namespace {

namespace key = audit::key;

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

std::string mode_text(mode_t mode) {
  return std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
         std::to_string(mode & 7);
}

// Why a file at one of the log's names is none of the log's: someone else
// made it (one who may write the directory could put one in its place),
// others may write it, or it is no regular file. Empty when it is the log's.
std::string foreign_reason(const struct stat &st, const Settings &settings) {
  if (!S_ISREG(st.st_mode)) return "it is " + kind_of_file(st.st_mode) + ", not a regular file";
  if (st.st_uid != 0 && st.st_uid != settings.owner)
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to the log's owner";
  if ((st.st_mode & 022) != 0)
    return "it may be written by others than its owner (mode " + mode_text(st.st_mode) + ")";
  return "";
}

std::string utc_now(const char *format) {
  GDateTime *now = g_date_time_new_now_utc();
  char *text = g_date_time_format(now, format);
  std::string out = text;
  g_free(text);
  g_date_time_unref(now);
  return out;
}

// The records that the log adds of itself, ahead of the caller's: each file
// it moved aside, and a gap in the chain that it found.
class Notes {
 public:
  explicit Notes(const Settings &settings) : settings_(settings) {}

  // Moves the file at name, which is not the log's, to
  // NAME.foreign-TIME[-N], replacing nothing, and notes it. A directory is
  // not moved: nobody who may not write the directory can put one there.
  void move_aside(const std::string &name, const struct stat &st, const std::string &reason) {
    if (S_ISDIR(st.st_mode)) throw Failure{"cannot open '" + name + "': " + g_strerror(EISDIR)};
    const std::string stem = name + ".foreign-" + utc_now("%Y%m%dT%H%M%SZ");
    for (int n = 1;; ++n) {
      const std::string to = n == 1 ? stem : stem + "-" + std::to_string(n);
      if (move_without_replacing(name, to)) {
        Entry entry = own_entry(event::kMovedAside);
        entry.bytes(key::kFile, name)
            .bytes(key::kTo, to)
            .text(key::kReason, reason)
            .text(key::kResult, result::kMovedAside);
        entries_.push_back(std::move(entry));
        return;
      }
      if (errno != EEXIST || n >= 100) throw Failure{system_error("cannot move aside", name)};
    }
  }

  void gap(long long last_seq, long long head_seq, bool replaced) {
    Entry entry = own_entry(event::kGap);
    entry.number(key::kFirstSeq, replaced ? head_seq : last_seq + 1)
        .number(key::kLastSeq, head_seq)
        .text(key::kReason, replaced
                                ? "the last record of the log is not the one that its head names"
                                : "the log ends at seq " + std::to_string(last_seq) +
                                      ", but its head names seq " + std::to_string(head_seq) +
                                      ": the newest records were removed")
        .text(key::kResult, result::kLost);
    entries_.push_back(std::move(entry));
  }

  void damaged_head(const std::string &name) {
    Entry entry = own_entry(event::kHead);
    entry.bytes(key::kFile, name)
        .text(key::kReason, "it held no head that a writer wrote; the chain goes on from the log")
        .text(key::kResult, result::kReplaced);
    entries_.push_back(std::move(entry));
  }

  // A deque: the lines written keep pointers to the entries while more are
  // noted.
  const std::deque<Entry> &entries() const { return entries_; }

 private:
  static bool move_without_replacing(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: under the writers' lock, no
    // writer of the log makes the name in between.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
  }

  Entry own_entry(const char *event) const {
    Entry entry;
    entry.text(key::kSource, settings_.identifier)
        .number(key::kUid, static_cast<long long>(geteuid()))
        .number(key::kPid, static_cast<long long>(getpid()))
        .text(key::kEvent, event);
    return entry;
  }

  const Settings &settings_;
  std::deque<Entry> entries_;
};

// A file of the log kept open from one append to the next, and what it was
// when opened: it is still the one at its name while the name has the same
// device and inode (its inode, held open, cannot be given to another file).
struct Held {
  Fd fd;
  dev_t device = 0;
  ino_t inode = 0;

  void hold(Fd opened, const struct stat &st) {
    fd = std::move(opened);
    device = st.st_dev;
    inode = st.st_ino;
  }
  // The name's stat in st.
  bool still_at(const std::string &name, struct stat &st) const {
    return fd && lstat(name.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
  }
};

// The lock of every writer: flock on PATH.lock, which only writers may open,
// tried with backoff until the wait runs out (the settings' timeout, or the
// caller's deadline when that comes first), so that a writer that hangs
// holding it does not stop the others for good. A lock that is none of the
// log's is moved aside and a new one made.
void take_lock(const Settings &settings, int64_t deadline_us, Notes &notes, Held &lock) {
  const std::string path = settings.path + ".lock";
  const gint64 start = g_get_monotonic_time();
  if (start >= deadline_us)
    throw Failure{"the request's deadline passed before the lock '" + path + "' was tried", true};
  const gint64 timeout = start + gint64{settings.lock_timeout_ms} * 1000;
  const bool deadline_first = deadline_us <= timeout;
  const gint64 end = deadline_first ? deadline_us : timeout;
  for (int attempt = 0;; ++attempt) {
    if (!lock.fd) {
      int raw = -1;
      struct stat st;
      const Opened opened =
          open_regular(path, O_RDWR | create_flag(settings), kLockMode, &raw, &st);
      if (opened == Opened::kMissing || opened == Opened::kFailed)
        throw Failure{system_error("cannot open the lock", path)};
      Fd fd(raw);
      if (opened == Opened::kFile && st.st_size == 0 && st.st_uid == geteuid()) {
        if (!set_owner_and_mode(fd.get(), settings, kLockMode))
          throw Failure{system_error("cannot give its owner and mode to the lock", path)};
        if (fstat(fd.get(), &st) != 0) throw Failure{system_error("cannot open the lock", path)};
      }
      const std::string reason = foreign_reason(st, settings);
      if (!reason.empty()) {
        if (attempt >= 3) throw Failure{"'" + path + "': " + reason};
        // Only while the name still holds what was examined: another
        // writer may have put a new lock there meanwhile.
        struct stat now;
        if (lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
          notes.move_aside(path, st, reason);
        continue;
      }
      lock.hold(std::move(fd), st);
    }
    gint64 pause_us = 200;
    while (flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0) {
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
    // A lock that a writer moved aside while this one waited for it locks
    // nobody out: take the one at the name now.
    struct stat now;
    if (lock.still_at(path, now)) return;
    lock = Held();
    if (attempt >= 3) throw Failure{"the lock '" + path + "' keeps being replaced"};
  }
}

// Opens the file of the log at name for appending (or, for the head, for
// rewriting in place), making it when it is missing: a file there that is
// none of the log's is moved aside first. A new file stays empty until it
// has its owner and mode.
Fd open_file(const std::string &name, int flags, const Settings &settings, Notes &notes,
             struct stat &st) {
  for (int attempt = 0;; ++attempt) {
    int raw = -1;
    const Opened opened =
        open_regular(name, O_RDWR | flags | create_flag(settings), kMode, &raw, &st);
    if (opened == Opened::kMissing) return Fd();
    if (opened == Opened::kFailed) throw Failure{system_error("cannot open", name)};
    Fd fd(raw);
    if (opened == Opened::kFile && st.st_size == 0) {
      if (!set_owner_and_mode(fd.get(), settings, kMode))
        throw Failure{system_error("cannot give its owner and mode to", name)};
      if (fstat(fd.get(), &st) != 0) throw Failure{system_error("cannot open", name)};
    }
    const std::string reason = foreign_reason(st, settings);
    if (reason.empty()) return fd;
    if (attempt >= 3) throw Failure{"'" + name + "': " + reason};
    notes.move_aside(name, st, reason);
  }
}

// The file of the log at name as open_file gives it, from the descriptor
// held since the last append while the name still has that file and it is
// still the log's (one path lookup, where opening takes three calls more).
int reopen_file(const std::string &name, int flags, const Settings &settings, Notes &notes,
                struct stat &st, Held &held) {
  if (held.still_at(name, st) && foreign_reason(st, settings).empty()) return held.fd.get();
  held = Held();
  Fd fd = open_file(name, flags, settings, notes, st);
  if (!fd) return -1;
  held.hold(std::move(fd), st);
  return held.fd.get();
}

// What the next record continues: the hash of the last line and the seq of
// the last record.
struct Chain {
  std::string prev = kGenesisHash;
  long long seq = 0;
  std::string record_hash = kGenesisHash;  // of the last record's line
  bool cut = false;                        // the file ends inside a line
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
      if (auto seq = record->number(key::kSeq)) {
        chain.seq = *seq;
        chain.record_hash = line_hash(line);
        return true;
      }
    }
    if (++examined >= kTailLines || newline == std::string::npos) return true;
    pending.erase(newline);
  }
}

// The chain read back from the files: the end of the current one, or of
// the newest rotated one when rotation has just left the current one empty.
Chain chain_of_files(int fd, off_t size, const Settings &settings) {
  Chain chain;
  if (size > 0) {
    if (!chain_at_end(fd, size, chain)) throw Failure{system_error("cannot read", settings.path)};
    return chain;
  }
  const std::string older = rotated_name(settings.path, 1);
  int raw = -1;
  struct stat st;
  // One that is none of the log's is passed over here and moved aside at
  // the next rotation; the head still knows where the chain ended.
  if (open_regular(older, O_RDONLY, 0, &raw, &st) != Opened::kFile) return chain;
  Fd previous(raw);
  if (st.st_size > 0 && foreign_reason(st, settings).empty()) {
    if (!chain_at_end(previous.get(), st.st_size, chain))
      throw Failure{system_error("cannot read", older)};
    chain.cut = false;
  }
  return chain;
}

// The head beside the log, read from fd; nullopt when there is none yet
// (or none that a writer wrote, which is noted).
std::optional<Head> read_head(int fd, const struct stat &st, const std::string &name,
                              Notes &notes) {
  if (st.st_size == 0) return std::nullopt;
  std::string text;
  const size_t length = static_cast<size_t>(std::min<off_t>(st.st_size, kHeadLength + 1));
  if (!read_at(fd, text, 0, length)) throw Failure{system_error("cannot read", name)};
  std::optional<Head> head = parse_head(text);
  if (!head) notes.damaged_head(name);
  return head;
}

// The chain that a new record continues: the head's, when the current file
// is as the head left it; else the files', and a gap noted where the head
// is ahead of them (newest records removed, or replaced), whose numbers are
// not given out again.
Chain current_chain(int fd, const struct stat &st, const std::optional<Head> &head,
                    const Settings &settings, Notes &notes) {
  if (head && st.st_size > 0 && head->device == static_cast<unsigned long long>(st.st_dev) &&
      head->inode == static_cast<unsigned long long>(st.st_ino) && head->size == st.st_size) {
    Chain chain;
    chain.seq = head->seq;
    chain.prev = head->hash;
    return chain;
  }
  Chain chain = chain_of_files(fd, st.st_size, settings);
  if (head &&
      (chain.seq < head->seq || (chain.seq == head->seq && chain.record_hash != head->hash))) {
    notes.gap(chain.seq, head->seq, chain.seq == head->seq);
    chain.seq = head->seq;
    chain.prev = head->hash;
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
// number goes. A file at a rotated name that is none of the log's is moved
// aside, not rotated into it (nor removed).
void rotate(const Settings &settings, Notes &notes) {
  auto foreign = [&](const std::string &name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return false;
    const std::string reason = foreign_reason(st, settings);
    if (reason.empty()) return false;
    notes.move_aside(name, st, reason);
    return true;
  };
  const std::string oldest = rotated_name(settings.path, settings.keep);
  if (!foreign(oldest) && unlink(oldest.c_str()) != 0 && errno != ENOENT)
    throw Failure{system_error("cannot remove", oldest)};
  for (unsigned n = settings.keep; n > 1; --n) {
    const std::string from = rotated_name(settings.path, n - 1);
    if (foreign(from)) continue;
    if (rename(from.c_str(), rotated_name(settings.path, n).c_str()) != 0 && errno != ENOENT)
      throw Failure{system_error("cannot rotate", from)};
  }
  if (rename(settings.path.c_str(), rotated_name(settings.path, 1).c_str()) != 0)
    throw Failure{system_error("cannot rotate", settings.path)};
}

void write_all(int fd, std::string_view text, const std::string &name) {
  // Under the lock no other writer appends, so a short write is simply
  // continued; what a crash or a failed write cuts off, the next append
  // closes.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{system_error("cannot write", name)};
    done += static_cast<size_t>(n);
  }
}

// One line written, where the append's text holds it, for the system log.
struct Written {
  size_t offset;
  size_t length;
  long long seq;
  std::string prev;
  const Entry *entry;
};

// The lines of one append, each formatted once into one text, of which the
// current file receives what it has not had yet; a line that would take the
// file past its bound goes to a new one, so that a request's records may
// span files.
class Appender {
 public:
  Appender(const Settings &settings, Notes &notes, Held &file, const struct stat &st, Chain chain)
      : settings_(settings), notes_(notes), file_(file), chain_(std::move(chain)) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = static_cast<unsigned long long>(st.st_size);
    if (chain_.cut) text_ = "\n";
  }

  void add(const Entry &entry) {
    // The bytes that the line takes here; in a new file, a rotation may
    // have recorded what it moved aside first, and the seq is formatted
    // after it.
    const size_t length = std::to_string(chain_.seq + 1).size() + time_.size() +
                          entry.members().size() + chain_.prev.size() +
                          sizeof "{\"seq\":,\"time\":\"\",,\"prev\":\"\"}\n" - 1;
    const unsigned long long in_file = size_ + (text_.size() - flushed_);
    if (in_file > 0 && in_file + length > settings_.max_bytes) next_file();
    const std::string seq = std::to_string(chain_.seq + 1);
    const size_t offset = text_.size();
    text_.append("{\"seq\":")
        .append(seq)
        .append(",\"time\":\"")
        .append(time_)
        .append("\",")
        .append(entry.members())
        .append(",\"prev\":\"")
        .append(chain_.prev)
        .append("\"}");
    const std::string_view line = std::string_view(text_).substr(offset);
    written_.push_back({offset, line.size(), ++chain_.seq, std::move(chain_.prev), &entry});
    chain_.prev = line_hash(line);
    text_ += '\n';
  }

  // Writes what is left, syncs it when asked, and returns the head that it
  // leaves.
  Head finish(Log::Sync sync) {
    flush();
    if (sync == Log::Sync::kNow && fdatasync(file_.fd.get()) != 0)
      throw Failure{system_error("cannot sync", settings_.path)};
    return {chain_.seq, chain_.prev, device_, inode_, static_cast<long long>(size_)};
  }

  void send_to_system_log() const {
    if (written_.empty()) return;
    const SystemLogTarget target = system_log_target(settings_.identifier);
    for (const Written &line : written_)
      audit::send_to_system_log(target, settings_.identifier,
                                std::string_view(text_).substr(line.offset, line.length), line.seq,
                                line.prev, *line.entry);
  }

 private:
  void flush() {
    write_all(file_.fd.get(), std::string_view(text_).substr(flushed_), settings_.path);
    size_ += text_.size() - flushed_;
    flushed_ = text_.size();
  }

  // The current file is full: what it has so far is synced before it is
  // rotated, so that no crash leaves a hole in the middle of the chain.
  void next_file() {
    // A cut line that no record of this append follows in the old file
    // stays as it is there; the new file starts with a record.
    if (text_.size() - flushed_ == 1 && text_.back() == '\n') text_.pop_back();
    flush();
    if (fdatasync(file_.fd.get()) != 0) throw Failure{system_error("cannot sync", settings_.path)};
    const size_t noted = notes_.entries().size();
    rotate(settings_, notes_);
    struct stat st;
    Fd fd = open_file(settings_.path, O_APPEND, settings_, notes_, st);
    if (!fd) throw Failure{system_error("cannot open", settings_.path)};
    file_.hold(std::move(fd), st);
    sync_directory(settings_.path);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = static_cast<unsigned long long>(st.st_size);
    // Files moved aside on the way are recorded before the line that
    // caused the rotation.
    const std::deque<Entry> &entries = notes_.entries();
    for (size_t i = noted; i < entries.size(); ++i) add(entries[i]);
  }

  const Settings &settings_;
  Notes &notes_;
  Held &file_;
  Chain chain_;
  const std::string time_ = utc_now("%Y-%m-%dT%H:%M:%S.%fZ");
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  unsigned long long size_ = 0;  // of the current file, what it has had of text_
  std::string text_;
  size_t flushed_ = 0;  // how much of text_ is written
  std::vector<Written> written_;
};

}  // namespace

// The files that a writer keeps open between its appends.
struct Log::Files {
  Held lock;
  Held head;
  Held log;
};

Log::Log(Settings settings) : settings_(std::move(settings)), files_(new Files) {}
Log::~Log() = default;
Log::Log(Log &&) noexcept = default;
Log &Log::operator=(Log &&) noexcept = default;

Log::Status Log::append(const std::vector<Entry> &entries, int64_t deadline_us, std::string *error,
                        Sync sync) {
  Notes notes(settings_);
  std::optional<Appender> appender;
  Files &files = *files_;
  try {
    take_lock(settings_, deadline_us, notes, files.lock);
    // flock on a descriptor that stays open: given back at the end, however
    // the append ends.
    struct Unlock {
      int fd;
      ~Unlock() { flock(fd, LOCK_UN); }
    } unlock{files.lock.fd.get()};
    struct stat head_st;
    const std::string head_path = head_name(settings_.path);
    const int head_fd = reopen_file(head_path, 0, settings_, notes, head_st, files.head);
    const std::optional<Head> head =
        head_fd >= 0 ? read_head(head_fd, head_st, head_path, notes) : std::nullopt;
    struct stat st;
    if (reopen_file(settings_.path, O_APPEND, settings_, notes, st, files.log) < 0)
      throw Failure{system_error("cannot open", settings_.path)};
    Chain chain = current_chain(files.log.fd.get(), st, head, settings_, notes);
    appender.emplace(settings_, notes, files.log, st, std::move(chain));
    // The log's own records first: what it found before the caller's.
    const size_t noted = notes.entries().size();
    for (size_t i = 0; i < noted; ++i) appender->add(notes.entries()[i]);
    for (const Entry &entry : entries) appender->add(entry);
    const Head left = appender->finish(sync);
    last_seq_ = left.seq;
    // Only a synced record is the head: one that names a record which a
    // crash could still take away would accuse the log of its loss. A head
    // that cannot be written costs the next writer a read back, no record.
    if (sync == Sync::kNow && head_fd >= 0) {
      const std::string text = format_head(left);
      if (pwrite(head_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s",
              system_error("cannot write the head", head_path).c_str());
    }
  } catch (const Failure &failure) {
    // Whatever failed, the next append opens every file afresh.
    *files_ = Files();
    const std::string reason = "not recorded in the audit log: " + failure.message;
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", reason.c_str());
    warn_in_system_log(settings_.identifier, reason);
    if (error) *error = reason;
    return failure.too_late ? Status::kTooLate : Status::kFailed;
  }
  appender->send_to_system_log();
  return Status::kRecorded;
}

}  // namespace audit
