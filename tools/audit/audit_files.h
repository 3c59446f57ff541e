// Where the audit log lives and how its files are named and read: the
// current file PATH, and the rotated ones PATH.1 (the newest) to PATH.N.
#ifndef AUDIT_AUDIT_FILES_H
#define AUDIT_AUDIT_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace audit {

// How many rotated files a reader looks for at most.
constexpr unsigned kMaxKeep = 99;

struct Settings {
  std::string path;             // the current file
  size_t max_bytes = 4u << 20;  // a file is rotated before it would grow past this
  unsigned keep = 4;            // rotated files kept; the oldest goes
  uid_t owner = 0;  // given the files when the writer may (root); see settings_from_environment
  gid_t group = 0;  // the group that may read them
  int lock_timeout_ms = 10000;  // the wait for another writer
  std::string identifier;       // the program, in the system log
};

// The log of the registry in the host certificate utility's base directory
// ("audit.log" beside the set file), owned by the service's user and the
// cert group; ROZEDUZARI_AUDIT_MAX_BYTES and ROZEDUZARI_AUDIT_KEEP change the
// rotation, VEVARODEROV_LOCK_TIMEOUT_MS the wait.
Settings settings_from_environment(const std::string &identifier);

std::string rotated_name(const std::string &path, unsigned n);

// What a file of the log is when it is no regular file ("a FIFO", "a
// symbolic link"...).
std::string kind_of_file(mode_t mode);

enum class Opened { kFile, kMissing, kNotRegular, kFailed };
// Opens a file of the log without following a link and without ever
// blocking (a FIFO or a device planted at its name is never opened for
// long, nor read): kFile with *fd and *st, kNotRegular with st's type (a
// link: S_IFLNK), kMissing, or kFailed with errno.
Opened open_regular(const std::string &name, int flags, mode_t mode, int *fd, struct stat *st);

struct LogFile {
  std::string name;
  bool rotated;
  ino_t inode = 0;
};
// The regular files there are, oldest first: PATH.N ... PATH.1, PATH. A
// FIFO, device or link at one of the names is no file of the log: the
// writer moves it aside.
std::vector<LogFile> existing_files(const std::string &path);

// Reads every file of the log at path, oldest first, each line to line()
// after file() for its file. Readers take no lock (only writers may): when
// a rotation comes in between, start() is called and all is read again.
bool read_log(const std::string &path, const std::function<void()> &start,
              const std::function<void(const LogFile &file)> &file,
              const std::function<void(std::string_view line, bool terminated)> &line,
              std::string *error);

// Calls back with each line of file (without its newline); terminated is
// false for a last line that has none. false with the reason when the file
// cannot be read.
bool read_lines(const std::string &file,
                const std::function<void(std::string_view line, bool terminated)> &each,
                std::string *error);

// The SHA-256 of a line, in lower-case hex.
std::string line_hash(std::string_view line);
// The "prev" of the first line there ever was.
extern const char kGenesisHash[];

}  // namespace audit

#endif
