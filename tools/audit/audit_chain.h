// Checking the chain of the audit log: each record's "prev" is the SHA-256
// of the line before it, across rotated files, and "seq" counts the records
// from the first there ever was. The first line that breaks the chain is
// named with what most likely happened to it; what comes after it is not
// vouched for and not examined.
#ifndef AUDIT_AUDIT_CHAIN_H
#define AUDIT_AUDIT_CHAIN_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit_files.h"

namespace audit {

struct Finding {
  enum class Kind {
    kEdited,     // a record was changed after it was written
    kDeleted,    // records are missing
    kInserted,   // a line that was not written there
    kReordered,  // a record out of its place
    kForeign,    // a line that is not a record and that the chain does not pass over
    kCut,        // a line cut short by an interrupted write; the chain goes on
  };
  Kind kind;
  std::string file;
  size_t line;  // 1-based, in file
  std::string message;

  // Every finding but a cut line means the log was changed.
  bool tampered() const { return kind != Kind::kCut; }
};

struct Verdict {
  std::vector<Finding> findings;  // in file order; at most one tampered, the last
  size_t records = 0;
  long long first_seq = 0;  // of the first record read, 0 with none
  long long last_seq = 0;
  // The first record follows records that rotation took away.
  bool starts_after_rotation = false;

  bool intact() const { return findings.empty() || !findings.back().tampered(); }
};

class ChainVerifier {
 public:
  void begin_file(const LogFile &file);
  void add_line(std::string_view text, bool terminated);
  // What the head file at name holds, when there is one: the last record
  // must be the one that it names, or come after that one.
  void set_head(const std::string &name, std::string_view text);
  Verdict finish() const;

 private:
  struct Line {
    size_t file;
    size_t number;
    std::string hash;
    bool record;
    bool terminated;
    long long seq;
    std::string prev;
  };

  void finish_chain(Verdict &verdict) const;
  void check_head(Verdict &verdict) const;

  std::vector<LogFile> files_;
  std::vector<Line> lines_;
  size_t number_ = 0;
  std::string head_name_;
  std::optional<std::string> head_text_;
};

// Reads and checks every file of the log at path and its head; false with
// the reason when a file cannot be read.
bool verify_log(const std::string &path, Verdict *verdict, std::string *error);

}  // namespace audit

#endif
