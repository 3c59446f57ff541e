// Text output: aligned columns, and ids made safe to print.
#ifndef TOOLS_TEXT_OUTPUT_H
#define TOOLS_TEXT_OUTPUT_H

#include <string>
#include <string_view>
#include <vector>

namespace certset {

// Writes text to standard output as it is; nothing after set_quiet(true).
void write_out(const std::string &text);
void set_quiet(bool quiet);

// The length of the UTF-8 character that starts at text[at] when it is
// valid and not ASCII; 0 otherwise.
size_t utf8_sequence_length(std::string_view text, size_t at);

// Control bytes, bytes that are not UTF-8 and the backslash written as \xNN
// and \\, so that one id stays on one line whatever it holds.
std::string printable(std::string_view text);

// Rows of cells; each column as wide as its widest cell, two spaces apart,
// the last column not padded.
class TextTable {
 public:
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }
  // Each line led by indent spaces.
  std::string text(size_t indent = 0) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace certset

#endif
