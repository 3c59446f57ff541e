#include "journal.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "service_journal.h"

namespace certsvc {

namespace {

constexpr char kMagic[4] = {'R', 'Z', 'J', 1};
constexpr size_t kFieldsSize = 4 + 8 + 1 + 8 + 4;
constexpr size_t kHeadSumSize = 8;
constexpr size_t kHeaderSize = kFieldsSize + kHeadSumSize;
constexpr size_t kSumSize = 32;
constexpr mode_t kMode = 0600;

void put32(std::string &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put64(std::string &out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_bytes(std::string &out, std::string_view bytes) {
  put32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}

// SHA-256 (GLib's) of the header and the body, raw.
std::string checksum(std::string_view head, std::string_view body) {
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar *>(head.data()),
                    static_cast<gssize>(head.size()));
  g_checksum_update(sum, reinterpret_cast<const guchar *>(body.data()),
                    static_cast<gssize>(body.size()));
  std::string digest(kSumSize, '\0');
  gsize length = kSumSize;
  g_checksum_get_digest(sum, reinterpret_cast<guint8 *>(&digest[0]), &length);
  g_checksum_free(sum);
  return digest;
}

// Reads fixed-width fields off the front of a span, failing once it runs
// out.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool u8(uint8_t *value) {
    if (rest_.empty()) return false;
    *value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool u32(uint32_t *value) {
    uint64_t wide = 0;
    if (!number(4, &wide)) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
  }
  bool u64(uint64_t *value) { return number(8, value); }
  bool bytes(std::string *value) {
    uint32_t length = 0;
    if (!u32(&length) || length > rest_.size()) return false;
    value->assign(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return true;
  }
  bool done() const { return rest_.empty(); }
  size_t left() const { return rest_.size(); }

 private:
  bool number(size_t width, uint64_t *value) {
    if (rest_.size() < width) return false;
    *value = 0;
    for (size_t i = 0; i < width; ++i)
      *value |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(width);
    return true;
  }
  std::string_view rest_;
};

bool read_record(Reader &in, SetRecord *record) {
  uint8_t present = 0;
  if (!in.u8(&present) || present > 1) return false;
  record->present = present == 1;
  if (!record->present) return true;
  if (!in.bytes(&record->path) || !in.u32(&record->uid)) return false;
  for (auto &list : record->lists) {
    uint8_t listed = 0;
    uint32_t count = 0;
    if (!in.u8(&listed) || listed > 1) return false;
    if (listed == 0) continue;
    if (!in.u32(&count) || count > in.left() / 4) return false;
    list.emplace(count);
    for (std::string &id : *list)
      if (!in.bytes(&id)) return false;
  }
  return true;
}

bool read_registry(Reader &in, RegistryPlan *plan) {
  uint8_t prior = 0, after = 0;
  if (!in.bytes(&plan->name) || !read_record(in, &plan->before) || !read_record(in, &plan->after) ||
      !in.u8(&prior) || prior > 1 || !in.u8(&after) || after > 1)
    return false;
  plan->dir_prior = prior == 1;
  plan->dir_after = after == 1;
  return true;
}

void put_record(std::string &out, const SetRecord &record) {
  out.push_back(record.present ? 1 : 0);
  if (!record.present) return;
  put_bytes(out, record.path);
  put32(out, record.uid);
  for (const auto &list : record.lists) {
    out.push_back(list ? 1 : 0);
    if (!list) continue;
    put32(out, static_cast<uint32_t>(list->size()));
    for (const std::string &id : *list) put_bytes(out, id);
  }
}

bool read_plan(std::string_view body, JournalPlan *plan, bool registry) {
  Reader in(body);
  uint32_t uid = 0, pid = 0, sets = 0, entries = 0;
  if (!in.u32(&uid) || !in.u32(&pid) || !in.u32(&plan->op_count) || !in.u32(&sets)) return false;
  plan->uid = static_cast<uid_t>(uid);
  plan->pid = static_cast<pid_t>(pid);
  // Each set and entry takes at least 4 bytes: a count beyond the bytes
  // left is damage, not a size to reserve.
  if (sets > in.left() / 4) return false;
  plan->sets.resize(sets);
  for (std::string &set : plan->sets)
    if (!in.bytes(&set)) return false;
  if (!in.u32(&entries) || entries > in.left() / 10) return false;
  plan->entries.resize(entries);
  for (JournalPlan::Entry &entry : plan->entries) {
    uint8_t prior = 0, after = 0;
    if (!in.u32(&entry.set) || entry.set >= sets || !in.u8(&prior) || prior > 1 || !in.u8(&after) ||
        after > 1 || !in.bytes(&entry.id))
      return false;
    entry.prior = prior == 1;
    entry.after = after == 1;
  }
  if (registry) {
    // A registry change is of one set.
    if (sets != 1 || !read_registry(in, &plan->registry.emplace())) return false;
  }
  return in.done();
}

bool all_zero(std::string_view bytes) {
  for (const char c : bytes)
    if (c != '\0') return false;
  return true;
}

std::string system_error(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + g_strerror(errno);
}

bool write_all_at(int fd, const struct iovec *parts, int count, off_t offset) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  // The one write of a record; a short one (a full disk) is a failure, as
  // the record is then void.
  const ssize_t n = pwritev(fd, parts, count, offset);
  if (n >= 0 && static_cast<size_t>(n) != total) errno = ENOSPC;
  return n >= 0 && static_cast<size_t>(n) == total;
}

// The header's fields, then the first bytes of their own SHA-256: a header
// that passes it can be trusted for the length of its record, so that a file
// that ends inside the record is told from a damaged length.
std::string header(uint64_t generation, char kind, uint64_t txn, size_t body_size) {
  std::string out(kMagic, sizeof kMagic);
  put64(out, generation);
  out.push_back(kind);
  put64(out, txn);
  put32(out, static_cast<uint32_t>(body_size));
  out += checksum(out, {}).substr(0, kHeadSumSize);
  return out;
}

bool header_intact(std::string_view head) {
  return checksum(head.substr(0, kFieldsSize), {})
             .compare(0, kHeadSumSize, head.substr(kFieldsSize)) == 0;
}

}  // namespace

JournalContents read_journal(std::string_view bytes) {
  JournalContents contents;
  uint64_t generation = 0;
  size_t pos = 0;
  while (bytes.size() - pos >= kHeaderSize) {
    const std::string_view head = bytes.substr(pos, kHeaderSize);
    if (std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
      // At the start only zeros (a write that never reached the disk) are
      // nothing; behind the current records anything is a left-over.
      if (pos == 0 && !all_zero(head)) {
        contents.damaged = true;
        contents.why = "its first record has no valid header";
      }
      break;
    }
    if (!header_intact(head)) {
      contents.damaged = true;
      contents.why = "the header at byte " + std::to_string(pos) + " fails its checksum";
      break;
    }
    Reader in(head.substr(sizeof kMagic));
    uint64_t record_generation = 0, txn = 0;
    uint8_t kind = 0;
    uint32_t length = 0;
    in.u64(&record_generation);
    in.u8(&kind);
    in.u64(&txn);
    in.u32(&length);
    if (pos == 0) generation = record_generation;
    if (record_generation != generation) break;
    // The file ends inside the record: a torn last write (rule 2).
    if (uint64_t{bytes.size() - pos - kHeaderSize} < uint64_t{length} + kSumSize) break;
    const std::string_view body = bytes.substr(pos + kHeaderSize, length);
    const std::string_view sum = bytes.substr(pos + kHeaderSize + length, kSumSize);
    const size_t next = pos + kHeaderSize + length + kSumSize;
    // Whole but not as written: damage after the sync, or a torn write
    // that this reader cannot tell from it (the file is emptied before each
    // new generation, so a torn write mostly shows as cut).
    if (checksum(head, body) != sum) {
      contents.damaged = true;
      contents.why = "the record at byte " + std::to_string(pos) + " fails its checksum";
      break;
    }
    JournalPlan *plan = nullptr;
    for (JournalPlan &open : contents.plans)
      if (open.txn == txn) plan = &open;
    if ((kind == 'P' || kind == 'R') && plan == nullptr) {
      JournalPlan read;
      read.txn = txn;
      if (!read_plan(body, &read, kind == 'R')) {
        contents.damaged = true;
        contents.why = "the plan at byte " + std::to_string(pos) + " does not read";
        break;
      }
      contents.plans.push_back(std::move(read));
    } else if ((kind == 'C' || kind == 'A' || kind == 'E') && plan != nullptr && length == 0) {
      (kind == 'C' ? plan->committed : kind == 'A' ? plan->aborted : plan->ended) = true;
    } else {
      contents.damaged = true;
      contents.why = "the record at byte " + std::to_string(pos) + " is of no known kind";
      break;
    }
    pos = next;
  }
  return contents;
}

PlanBody::PlanBody(uid_t uid, pid_t pid, uint32_t op_count) {
  put32(bytes_, static_cast<uint32_t>(uid));
  put32(bytes_, static_cast<uint32_t>(pid));
  put32(bytes_, op_count);
}

void PlanBody::sets(const std::vector<std::string_view> &paths) {
  put32(bytes_, static_cast<uint32_t>(paths.size()));
  for (const std::string_view path : paths) put_bytes(bytes_, path);
}

void PlanBody::begin_entries(uint32_t count) { put32(bytes_, count); }

void PlanBody::entry(uint32_t set, bool prior, bool after, std::string_view id) {
  put32(bytes_, set);
  bytes_.push_back(prior ? 1 : 0);
  bytes_.push_back(after ? 1 : 0);
  put_bytes(bytes_, id);
}

void PlanBody::registry(const RegistryPlan &plan) {
  put_bytes(bytes_, plan.name);
  put_record(bytes_, plan.before);
  put_record(bytes_, plan.after);
  bytes_.push_back(plan.dir_prior ? 1 : 0);
  bytes_.push_back(plan.dir_after ? 1 : 0);
}

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

std::string Journal::default_path() { return service_journal_path(); }

bool Journal::open(const std::string &path, std::string *bytes, std::string *error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  const bool made = fd_ < 0 && errno == ENOENT;
  if (made) fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    *error = system_error("cannot open the journal", path);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      (st.st_mode & 022) != 0) {
    *error = "the journal " + path + " is not a regular file of this service's own";
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another process holds the journal " + path
                                  : system_error("cannot lock the journal", path);
    return false;
  }
  // Rule 1, the directory half: the journal's name is on disk before any
  // record in it counts.
  if (made) {
    char *dir = g_path_get_dirname(path.c_str());
    const int dir_fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir_fd >= 0 && fsync(dir_fd) == 0;
    if (!synced) *error = system_error("cannot sync the directory of", path);
    if (dir_fd >= 0) close(dir_fd);
    g_free(dir);
    if (!synced) return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = pread(fd_, &(*bytes)[done], bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = system_error("cannot read the journal", path);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Ids count on from the wall clock's microseconds at start: each request
  // takes far longer than a microsecond (it syncs), so a later run starts
  // above every id of an earlier one. 16 digits: a number that the audit
  // log's reader takes.
  last_txn_ = static_cast<uint64_t>(g_get_real_time());
  return true;
}

uint64_t Journal::next_txn() { return ++last_txn_; }

bool Journal::append(char kind, uint64_t txn, std::string_view body, bool sync,
                     std::string *error) {
  const std::string head = header(generation_, kind, txn, body.size());
  const std::string sum = checksum(head, body);
  struct iovec parts[3] = {{const_cast<char *>(head.data()), head.size()},
                           {const_cast<char *>(body.data()), body.size()},
                           {const_cast<char *>(sum.data()), sum.size()}};
  if (!write_all_at(fd_, parts, 3, end_) || (sync && fdatasync(fd_) != 0)) {
    *error = system_error("cannot write the journal", path_);
    return false;
  }
  end_ += static_cast<off_t>(head.size() + body.size() + sum.size());
  return true;
}

bool Journal::write_plan(uint64_t txn, const std::string &body, std::string *error, bool registry) {
  if (open_plans_ == 0) {
    // A new generation at the start of the file: what the file held is
    // done with, and a record that ends short of the old size shows as
    // cut, not as damaged, after a power cut.
    if (ftruncate(fd_, 0) != 0) {
      *error = system_error("cannot empty the journal", path_);
      return false;
    }
    generation_ = txn;
    end_ = 0;
  }
  if (!append(registry ? 'R' : 'P', txn, body, true, error)) return false;
  ++open_plans_;
  return true;
}

bool Journal::mark_committed(uint64_t txn, std::string *error) {
  return append('C', txn, {}, true, error);
}

bool Journal::mark_aborted(uint64_t txn, std::string *error) {
  return append('A', txn, {}, true, error);
}

bool Journal::mark_ended(uint64_t txn, std::string *error) {
  return append('E', txn, {}, true, error);
}

void Journal::close_plan() {
  if (open_plans_ > 0 && --open_plans_ == 0) {
    // Not synced (rule 4 makes a stale plan harmless); a failure leaves the
    // records, which the next plan's truncation takes away.
    if (ftruncate(fd_, 0) == 0) end_ = 0;
  }
}

bool Journal::clear(bool sync, std::string *error) {
  if (ftruncate(fd_, 0) != 0 || (sync && fsync(fd_) != 0)) {
    *error = system_error("cannot empty the journal", path_);
    return false;
  }
  end_ = 0;
  open_plans_ = 0;
  return true;
}

}  // namespace certsvc
