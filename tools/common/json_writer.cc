/*
 * Builds JSON by appending straight to one string, with no tree of values kept. Keys and values
 * pass through before_value(), which settles the comma from a stack holding one flag per open
 * container. The callers keep the grammar: each begin needs its matching end, and each key exactly
 * one value after it. Strings are escaped by append_json_string(), which relies on
 * utf8_sequence_length() to tell whole characters from stray bytes.
 */
#include "json_writer.h"

#include "keyfile_codec.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

void append_escape(std::string &out, unsigned char byte) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[byte >> 4];
  out += hex[byte & 0xf];
}

}  // namespace

void append_json_string(std::string &out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t length = utf8_sequence_length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // From 0x80 up, only bytes that failed the UTF-8 test get here.
        if (c < 0x20 || c >= 0x7f) {
          append_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

namespace {

// The registry's encoding of an id or name; every byte other than
// [A-Za-z0-9._-] as %XX, so that it is ASCII and names the same bytes.
std::string encoded(const std::string &text) {
  rozeduzari::UniqueString out(keyfile_encode(text.c_str()));
  return out ? std::string(out.get()) : std::string();
}

}  // namespace

// A value after a key takes no comma, since the key wrote any that was due. In {"a":1,"b":2} the
// flag is true at a, which clears it, so b is led by a comma.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter &JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after before_value(), which must see the parent's flag and not this one.
  first_.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter &JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter &JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter &JsonWriter::number(long long value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter &JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter &JsonWriter::strings(const std::vector<std::string> &texts) {
  begin_array();
  for (const std::string &text : texts) string(text);
  return end_array();
}

JsonWriter &JsonWriter::strings(const std::optional<std::vector<std::string>> &texts) {
  // Dereferencing picks the vector overload, so this does not call itself.
  return texts ? strings(*texts) : null();
}

JsonWriter &JsonWriter::id(std::string_view name, const std::optional<std::string> &id) {
  key(name);
  id ? string(*id) : null();
  key(std::string(name) + "_encoded");
  return id ? string(encoded(*id)) : null();
}

JsonWriter &JsonWriter::ids(std::string_view name,
                            const std::optional<std::vector<std::string>> &ids) {
  key(name).strings(ids);
  key(std::string(name) + "_encoded");
  if (!ids) return null();
  begin_array();
  for (const std::string &one : *ids) string(encoded(one));
  return end_array();
}

}  // namespace certset
