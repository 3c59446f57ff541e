// The troff of the tools' generated man pages: text escaped for it, and
// paragraphs split at blank lines.
#ifndef ROZEDUZARI_TOOLS_MAN_ROFF_H
#define ROZEDUZARI_TOOLS_MAN_ROFF_H

#include <string>

namespace man_roff {

// Escapes text for troff: backslashes and dashes; paragraphs() guards a
// leading '.' or '\''.
inline std::string roff(const std::string &text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string paragraphs(const std::string &text) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find("\n\n", start);
    out += "\\&" + roff(text.substr(start, end - start)) + "\n";
    if (end == std::string::npos) break;
    out += ".PP\n";
    start = end + 2;
  }
  return out;
}

inline std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace man_roff

#endif
