// One record of the audit log, as its writer fills it: fields in the order
// in which they are written. The log itself puts "seq" and "time" in front
// of them and "prev", the chain, behind them.
#ifndef AUDIT_AUDIT_ENTRY_H
#define AUDIT_AUDIT_ENTRY_H

#include <string>
#include <string_view>
#include <vector>

namespace audit {

class Entry {
 public:
  // A text field. Bytes that are not UTF-8 are written in their Latin-1
  // reading, so a value that may hold any bytes goes through bytes().
  Entry &text(std::string_view key, std::string_view value);
  // A value that may hold any bytes (an id, a path): the text, and beside it
  // "<key>_encoded" in the codec's form (%XX), from which a reader gets the
  // bytes back.
  Entry &bytes(std::string_view key, std::string_view value);
  Entry &number(std::string_view key, long long value);
  Entry &texts(std::string_view key, const std::vector<std::string> &values);

  // The fields as JSON members, without the braces: "k":v,"k":v.
  const std::string &members() const { return members_; }
  // For the journal: each field as KEY=value, the key upper-cased.
  const std::vector<std::string> &journal_fields() const { return journal_fields_; }

 private:
  void begin(std::string_view key);

  std::string members_;
  std::vector<std::string> journal_fields_;
};

// The codec's form of bytes: what bytes() writes as "<key>_encoded"; the
// empty string stays empty.
std::string encoded(std::string_view value);

}  // namespace audit

#endif
