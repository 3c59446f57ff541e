// Reading the records of the audit log in order as they are appended:
// the files oldest first, then what writers add, across rotation (a file
// rotated while it is read is read to its end through the descriptor held,
// then the files that came after it). Each record is parsed once and handed
// on; none is kept. Readers take no lock and never stop a writer.
#ifndef AUDIT_AUDIT_READER_H
#define AUDIT_AUDIT_READER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "audit_line.h"

namespace audit {

// A record and its line as the file holds it.
using RecordSink = std::function<void(const Record &record, std::string_view line)>;

bool read_records_after(const std::string &path, long long after, const RecordSink &each,
                        std::string *error);

class Follower {
 public:
  // Passes on the records whose seq is above after (0: every one).
  explicit Follower(std::string path, long long after = 0);
  ~Follower();
  Follower(const Follower &) = delete;
  Follower &operator=(const Follower &) = delete;

  // Passes each record appended since the last call (at the first, every
  // one there is) to each, in order. A record is passed on only when its
  // seq is above the last one passed: a file that rotation renamed under
  // the reader is not read twice. false with the reason when a file cannot
  // be read; the next call tries again.
  bool read_new(const RecordSink &each, std::string *error);

  long long last_seq() const { return last_seq_; }

 private:
  friend bool read_records_after(const std::string &path, long long after, const RecordSink &each,
                                 std::string *error);

  bool read_rest(const RecordSink &each, std::string *error);
  bool open_at(const std::string &name, std::string *error);
  void close_file();

  std::string path_;
  long long last_seq_;
  bool started_ = false;
  int fd_ = -1;  // the file read last, held across its rotation
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::string partial_;  // a line not ended yet
};

// The records with seq above after, oldest first: those that writers added
// since a reader last saw seq after (a hook: the records of its request).
// Only the files that can hold them are read.
bool read_records_after(const std::string &path, long long after, const RecordSink &each,
                        std::string *error);

}  // namespace audit

#endif
