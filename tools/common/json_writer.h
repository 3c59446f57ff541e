// A small writer of compact JSON. Strings are bytes: valid UTF-8 passes as it
// is, any other byte is written as \u00XX (its Latin-1 reading), so that ids
// that are not UTF-8 still give valid JSON. That reading is for people: the
// bytes E9 and C3 A9 read alike. So every id and set name goes out twice,
// as KEY in that form and as KEY_encoded in the registry's own encoding,
// which 'certset --encoded' takes back byte for byte.
#ifndef TOOLS_JSON_WRITER_H
#define TOOLS_JSON_WRITER_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certset {

// Appends text as a JSON string, quoted, the way JsonWriter::string writes
// it: for a writer that builds its own members (the audit log's records).
void append_json_string(std::string &out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter &begin_object();
  JsonWriter &end_object();
  JsonWriter &begin_array();
  JsonWriter &end_array();
  JsonWriter &key(std::string_view name);
  JsonWriter &string(std::string_view text);
  JsonWriter &number(long long value);
  JsonWriter &boolean(bool value);
  JsonWriter &null();
  JsonWriter &strings(const std::vector<std::string> &texts);
  // The list, or null when there is none.
  JsonWriter &strings(const std::optional<std::vector<std::string>> &texts);

  // "name": id, "name_encoded": its encoded form; both null for nullopt.
  JsonWriter &id(std::string_view name, const std::optional<std::string> &id);
  // The same for a list of ids, or null for no list.
  JsonWriter &ids(std::string_view name, const std::optional<std::vector<std::string>> &ids);

  // The document, ended by a newline.
  std::string text() const { return out_ + "\n"; }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace certset

#endif
