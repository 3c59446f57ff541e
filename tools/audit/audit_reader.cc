#include "audit_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "audit_files.h"
#include "audit_schema.h"

namespace audit {

namespace {

// The seq of a line as the log's writers begin it ({"seq":N,...), without
// parsing the rest; -1 for any other line, which is then parsed whole.
long long leading_seq(std::string_view line) {
  constexpr std::string_view kLead = "{\"seq\":";
  if (line.substr(0, kLead.size()) != kLead) return -1;
  long long seq = 0;
  size_t i = kLead.size();
  for (; i < line.size() && i < kLead.size() + 18 && g_ascii_isdigit(line[i]); ++i)
    seq = seq * 10 + (line[i] - '0');
  return i > kLead.size() && i < line.size() && line[i] == ',' ? seq : -1;
}

// The first line of the file at name, when it has a whole one.
std::string first_line(const std::string &name) {
  int fd = -1;
  struct stat st;
  if (open_regular(name, O_RDONLY, 0, &fd, &st) != Opened::kFile) return "";
  std::string out;
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(block, static_cast<size_t>(n));
    const size_t newline = out.find('\n');
    if (newline != std::string::npos) {
      out.resize(newline);
      close(fd);
      return out;
    }
    // A first line longer than any record is none of the log's.
    if (out.size() > (1u << 24)) break;
  }
  close(fd);
  return "";
}

}  // namespace

Follower::Follower(std::string path, long long after) : path_(std::move(path)), last_seq_(after) {}

Follower::~Follower() { close_file(); }

void Follower::close_file() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  offset_ = 0;
  partial_.clear();
}

bool Follower::open_at(const std::string &name, std::string *error) {
  close_file();
  struct stat st;
  switch (open_regular(name, O_RDONLY, 0, &fd_, &st)) {
    case Opened::kFile:
      device_ = st.st_dev;
      inode_ = st.st_ino;
      return true;
    case Opened::kMissing:
    case Opened::kNotRegular:
      // Rotated away, or none of the log's: nothing to read there.
      fd_ = -1;
      return true;
    case Opened::kFailed:
      fd_ = -1;
      *error = name + ": " + g_strerror(errno);
      return false;
  }
  return true;
}

// Reads the held file from where the last read ended to its end, passing
// on each whole line that is a new record.
bool Follower::read_rest(const RecordSink &each, std::string *error) {
  if (fd_ < 0) return true;
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = pread(fd_, block, sizeof block, offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path_ + ": " + g_strerror(errno);
      return false;
    }
    if (n == 0) return true;
    offset_ += n;
    partial_.append(block, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t newline; (newline = partial_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      const std::string_view line = std::string_view(partial_).substr(start, newline - start);
      const long long lead = leading_seq(line);
      if (lead >= 0 && lead <= last_seq_) continue;
      const std::optional<Record> record = Record::parse(line);
      if (!record) continue;
      const std::optional<long long> seq = record->number(key::kSeq);
      if (!seq || *seq <= last_seq_) continue;
      last_seq_ = *seq;
      each(*record, line);
    }
    partial_.erase(0, start);
  }
}

bool Follower::read_new(const RecordSink &each, std::string *error) {
  if (started_) {
    // The rest of the file held, even when it was rotated meanwhile.
    if (!read_rest(each, error)) return false;
    struct stat st;
    if (fd_ >= 0 && lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
      return true;
  }
  started_ = true;
  // The files that came after the one held: all there are when it is
  // none of them any more (or at the first call).
  const std::vector<LogFile> files = existing_files(path_);
  size_t next = 0;
  for (size_t i = 0; i < files.size(); ++i)
    if (fd_ >= 0 && files[i].inode == inode_) next = i + 1;
  for (size_t i = next; i < files.size(); ++i) {
    if (!open_at(files[i].name, error) || !read_rest(each, error)) return false;
  }
  // The current file, when it is not there yet, is followed once it is.
  if (files.empty() || files.back().rotated) close_file();
  return true;
}

bool read_records_after(const std::string &path, long long after, const RecordSink &each,
                        std::string *error) {
  // The newest file whose first record is not past after+1 holds the first
  // one wanted; the files before it need not be read.
  const std::vector<LogFile> files = existing_files(path);
  size_t from = 0;
  for (size_t i = files.size(); i-- > 0;) {
    const long long seq = leading_seq(first_line(files[i].name));
    if (seq >= 0 && seq <= after + 1) {
      from = i;
      break;
    }
  }
  Follower follower(path, after);
  for (size_t i = from; i < files.size(); ++i) {
    if (!follower.open_at(files[i].name, error) || !follower.read_rest(each, error)) return false;
  }
  return true;
}

}  // namespace audit
