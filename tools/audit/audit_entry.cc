#include "audit_entry.h"

#include <glib.h>

#include "json_writer.h"
#include "keyfile_codec.h"

namespace audit {

namespace {

// One field for the journal: CERT_AUDIT_<KEY>=plain.
std::string journal_field(std::string_view key, std::string_view plain) {
  std::string out;
  out.reserve(sizeof "CERT_AUDIT_=" + key.size() + plain.size());
  out += "CERT_AUDIT_";
  for (char c : key) out += g_ascii_isalnum(c) ? g_ascii_toupper(c) : '_';
  out += '=';
  out.append(plain);
  return out;
}

}  // namespace

std::string encoded(std::string_view value) {
  if (value.empty()) return "";
  const std::string copy(value);
  char *text = keyfile_encode(copy.c_str());
  // The codec refuses nothing but NULL and ""; an id with a NUL byte never
  // reaches here (the wire and the command line carry C strings).
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Each field is written once into the members, straight from its value.
void Entry::begin(std::string_view key) {
  if (!members_.empty()) members_ += ',';
  certset::append_json_string(members_, key);
  members_ += ':';
}

Entry &Entry::text(std::string_view key, std::string_view value) {
  begin(key);
  certset::append_json_string(members_, value);
  journal_fields_.push_back(journal_field(key, value));
  return *this;
}

Entry &Entry::bytes(std::string_view key, std::string_view value) {
  text(key, value);
  return text(std::string(key) + "_encoded", encoded(value));
}

Entry &Entry::number(std::string_view key, long long value) {
  const std::string digits = std::to_string(value);
  begin(key);
  members_ += digits;
  journal_fields_.push_back(journal_field(key, digits));
  return *this;
}

Entry &Entry::texts(std::string_view key, const std::vector<std::string> &values) {
  begin(key);
  members_ += '[';
  std::string plain;
  for (const std::string &value : values) {
    if (!plain.empty() || members_.back() != '[') members_ += ',';
    certset::append_json_string(members_, value);
    if (!plain.empty()) plain += ' ';
    plain += value;
  }
  members_ += ']';
  journal_fields_.push_back(journal_field(key, plain));
  return *this;
}

}  // namespace audit
