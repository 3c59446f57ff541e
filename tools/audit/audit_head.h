// The chain's head: the last record that a writer synced (its seq and the
// hash of its line) and the file that it ends (device, inode and size then),
// kept in a small file beside the log (PATH.head) and rewritten under the
// writers' lock after each append. A writer that finds the current file as
// the head left it continues the chain without reading the file back; a
// log whose newest records were removed or replaced no longer matches it.
#ifndef AUDIT_AUDIT_HEAD_H
#define AUDIT_AUDIT_HEAD_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace audit {

struct Head {
  long long seq = 0;
  std::string hash;  // of the line of record seq
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;  // of that file, just after the record
};

// One line of a fixed length, so that rewriting it in place leaves nothing
// of the one before; it ends in a checksum of the rest.
std::string format_head(const Head &head);
constexpr size_t kHeadLength = 199;

// nullopt for anything but a line that format_head wrote.
std::optional<Head> parse_head(std::string_view text);

std::string head_name(const std::string &path);

// What the head file at name holds (at most one head's length and a byte,
// which is enough to tell): nullopt when there is none; the kind of file
// when it is no regular one, which no head reads as. false with the reason
// when it cannot be read.
bool read_head_file(const std::string &name, std::optional<std::string> *text, std::string *error);

}  // namespace audit

#endif
