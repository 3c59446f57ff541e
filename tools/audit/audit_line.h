// A line of the audit log read back: a flat JSON object whose values are
// strings, integers or arrays of strings, as the log writes them. The file
// may have been edited by anyone who could write it, so the reader takes
// nothing on trust: anything else is not a record.
//
// Parsed here rather than with json-glib, which the tools could link: a
// JsonObject holds one member per name, so once parsed, a line that names
// "uid" twice (a forger's second value after the real one) cannot be told
// from an honest one, and the reader must refuse it; it must also refuse a
// NUL or a lone surrogate in a string and a number beyond 64 bits rather
// than read them some way. The parser reads only what the writer writes
// (flat objects of strings, integers and string arrays), is fuzzed, and its
// hostile cases are a table. The writer is hand-made too: it writes bytes
// that are not UTF-8 in their Latin-1 reading, which json-glib refuses.
#ifndef AUDIT_AUDIT_LINE_H
#define AUDIT_AUDIT_LINE_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audit {

struct Value {
  enum class Type { kString, kInteger, kStrings } type = Type::kString;
  std::string text;  // kString: UTF-8
  long long number = 0;
  std::vector<std::string> texts;
};

class Record {
 public:
  // nullopt when line is not one JSON object of such values, or names a key
  // twice.
  static std::optional<Record> parse(std::string_view line);

  const Value *find(const std::string &key) const;
  // nullptr when the key is missing or not a string.
  const std::string *text(const std::string &key) const;
  std::optional<long long> number(const std::string &key) const;
  // The bytes of a field that the writer wrote with Entry::bytes(): decoded
  // from "<key>_encoded", else the text; nullopt when neither holds them.
  std::optional<std::string> bytes(const std::string &key) const;
  const std::map<std::string, Value> &values() const { return values_; }

 private:
  std::map<std::string, Value> values_;
};

}  // namespace audit

#endif
