/*
 * Turns raw bytes into lines fit for a terminal. utf8_sequence_length() tells whole characters
 * from single bytes, and printable() uses it to copy the first and escape what needs it among the
 * second. TextTable::text() measures every cell before it lays out a line, and write_out() obeys
 * the flag that set_quiet() sets for the whole process.
 */
#include "text_output.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace certset {

namespace {

// Characters on screen, counting every byte that does not continue a UTF-8
// sequence (never reads past the text, whatever bytes it holds).
size_t display_width(const std::string &text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// -q: the exit status alone answers.
bool quiet_output = false;

}  // namespace

void set_quiet(bool quiet) { quiet_output = quiet; }

void write_out(const std::string &text) {
  if (!quiet_output) std::fwrite(text.data(), 1, text.size(), stdout);
}

size_t utf8_sequence_length(std::string_view text, size_t at) {
  // text[at] is read unchecked, so at must lie inside text.
  if (static_cast<unsigned char>(text[at]) < 0x80) return 0;
  const gunichar ch = g_utf8_get_char_validated(text.data() + at, text.size() - at);
  // GLib gives -1 for an invalid sequence and -2 for one cut off by the end of the text.
  if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) return 0;
  return static_cast<size_t>(g_unichar_to_utf8(ch, nullptr));
}

std::string printable(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t length = utf8_sequence_length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    // Doubled so that a literal \x41 in the text cannot pass for an escape.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string TextTable::text(size_t indent) const {
  std::vector<size_t> widths;
  for (const auto &row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
  }
  std::string out;
  for (const auto &row : rows_) {
    std::string line(indent, ' ');
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Padding goes by characters, not bytes: in a column 5 wide, a cell showing 3 gets 4 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - display_width(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace certset
