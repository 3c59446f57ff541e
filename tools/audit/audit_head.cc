/*
 * Turns a head into one line of fixed-width fields with a checksum, and back, and fetches the text
 * of a head file. Reading and judging are separate steps: read_head_file reports whatever it
 * finds, and parse_head decides whether that text is a head. format_head and parse_head must agree
 * on field order, widths and kHeadLength, so a change to one needs the same change in the other.
 */
#include "audit_head.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "audit_files.h"

namespace audit {

namespace {

// The first 16 hex digits of the SHA-256 of text: enough to tell a torn or
// edited head from one that a writer wrote.
std::string check_of(std::string_view text) { return line_hash(text).substr(0, 16); }

// A field "name=" followed by exactly width bytes, each one allowed.
bool take(std::string_view &text, std::string_view name, size_t width, bool hex,
          std::string_view *value) {
  // substr cuts short at the end of text, so the comparison cannot overrun; the size test then
  // covers the value. A refusal leaves text unmoved.
  if (text.substr(0, name.size()) != name || text.size() < name.size() + width) return false;
  *value = text.substr(name.size(), width);
  for (char c : *value)
    if (!(g_ascii_isdigit(c) || (hex && c >= 'a' && c <= 'f'))) return false;
  text.remove_prefix(name.size() + width);
  return true;
}

bool number_of(std::string_view digits, unsigned long long *out) {
  guint64 value = 0;
  const std::string copy(digits);
  // Twenty digits can exceed 64 bits: 18446744073709551615 passes, one more is refused.
  if (!g_ascii_string_to_unsigned(copy.c_str(), 10, 0, G_MAXUINT64, &value, nullptr)) return false;
  *out = value;
  return true;
}

}  // namespace

std::string head_name(const std::string &path) { return path + ".head"; }

bool read_head_file(const std::string &name, std::optional<std::string> *text, std::string *error) {
  int fd = -1;
  struct stat st;
  switch (open_regular(name, O_RDONLY, 0, &fd, &st)) {
    case Opened::kMissing:
      text->reset();
      return true;
    case Opened::kNotRegular:
      *text = kind_of_file(st.st_mode);
      return true;
    case Opened::kFailed:
      *error = name + ": " + g_strerror(errno);
      return false;
    case Opened::kFile:
      break;
  }
  // The extra byte exposes a longer file: it reads as 200 bytes, which parse_head refuses by
  // length.
  std::string out(kHeadLength + 1, '\0');
  size_t done = 0;
  ssize_t n = 0;
  while (done < out.size() &&
         (n = pread(fd, &out[done], out.size() - done, static_cast<off_t>(done))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = name + ": " + g_strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  *text = std::move(out);
  return true;
}

std::string format_head(const Head &head) {
  // The body takes 175 bytes when the hash has its 64 digits; " check=", 16 digits and the newline
  // add 24, making 199.
  char body[256];
  g_snprintf(body, sizeof body, "head seq=%020lld hash=%s dev=%020llu ino=%020llu size=%020lld",
             head.seq, head.hash.c_str(), head.device, head.inode, head.size);
  std::string line = body;
  return line + " check=" + check_of(line) + "\n";
}

std::optional<Head> parse_head(std::string_view text) {
  if (text.size() != kHeadLength || text.back() != '\n') return std::nullopt;
  const std::string_view body = text.substr(0, kHeadLength - 24);
  std::string_view rest = text;
  std::string_view seq, hash, device, inode, size, check;
  if (!take(rest, "head seq=", 20, false, &seq) || !take(rest, " hash=", 64, true, &hash) ||
      !take(rest, " dev=", 20, false, &device) || !take(rest, " ino=", 20, false, &inode) ||
      !take(rest, " size=", 20, false, &size) || !take(rest, " check=", 16, true, &check) ||
      rest != "\n")
    return std::nullopt;
  // The checksum covers the text before " check=", exactly what format_head hashed.
  if (check != check_of(body)) return std::nullopt;
  Head head;
  unsigned long long seq_value = 0, size_value = 0;
  // seq and size are signed in Head, so values above G_MAXINT64 are refused before the casts.
  if (!number_of(seq, &seq_value) || !number_of(device, &head.device) ||
      !number_of(inode, &head.inode) || !number_of(size, &size_value) ||
      seq_value > static_cast<unsigned long long>(G_MAXINT64) ||
      size_value > static_cast<unsigned long long>(G_MAXINT64))
    return std::nullopt;
  head.seq = static_cast<long long>(seq_value);
  head.size = static_cast<long long>(size_value);
  head.hash = std::string(hash);
  return head;
}

}  // namespace audit
