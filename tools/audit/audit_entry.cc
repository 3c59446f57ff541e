#include "audit_entry.h"

#include <glib.h>

#include "json_writer.h"
#include "keyfile_codec.h"

namespace audit {

namespace {

std::string journal_key(std::string_view key) {
  std::string out = "CERT_AUDIT_";
  for (char c : key) out += g_ascii_isalnum(c) ? g_ascii_toupper(c) : '_';
  return out;
}

// One JSON value written alone: the writer's text without its newline.
std::string json_text(certset::JsonWriter &json) {
  std::string text = json.text();
  text.pop_back();
  return text;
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

void Entry::add(std::string_view key, const std::string &json, const std::string &plain) {
  certset::JsonWriter name;
  name.string(key);
  if (!members_.empty()) members_ += ',';
  members_ += json_text(name) + ":" + json;
  journal_fields_.push_back(journal_key(key) + "=" + plain);
}

Entry &Entry::text(std::string_view key, std::string_view value) {
  certset::JsonWriter json;
  json.string(value);
  add(key, json_text(json), std::string(value));
  return *this;
}

Entry &Entry::bytes(std::string_view key, std::string_view value) {
  text(key, value);
  return text(std::string(key) + "_encoded", encoded(value));
}

Entry &Entry::number(std::string_view key, long long value) {
  add(key, std::to_string(value), std::to_string(value));
  return *this;
}

Entry &Entry::texts(std::string_view key, const std::vector<std::string> &values) {
  certset::JsonWriter json;
  json.strings(values);
  std::string plain;
  for (const std::string &value : values) plain += (plain.empty() ? "" : " ") + value;
  add(key, json_text(json), plain);
  return *this;
}

}  // namespace audit
