/*
 * Escapes text for output and lines up table columns by characters rather than bytes.
 * TextTable::text puts cells in as they are, so a cell that may hold control bytes has to go
 * through printable first.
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
    // Continuation bytes have the form 10xxxxxx: of C3 A9 only C3 counts, giving width 1.
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

}  // namespace

void write_out(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string printable(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Doubled so that a typed \x0a, shown as \\x0a, differs from an escaped newline.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += ch;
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
      // The last cell gets no padding, so lines have no trailing blanks from it. In a column of
      // width 5, "ab" is followed by 5 - 2 + 2 = 5 spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - display_width(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace certset
