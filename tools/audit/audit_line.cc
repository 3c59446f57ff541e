// Hand-written rather than taken from a JSON library: the records are flat
// objects of three kinds of value that the log writes itself, and GLib has
// no JSON reader; a general one would be a new dependency of the device
// image for a reader of a dozen keys.
#include "audit_line.h"

#include <glib.h>

#include "keyfile_codec.h"

namespace audit {

namespace {

// A recursive-descent parser in one pass: pos_ only moves forward, and each method consumes what
// it accepts. On false, the output may be half filled and the caller must drop it. The text is a
// view, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool object(std::map<std::string, Value> &out) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return at_end();
    for (;;) {
      std::string key;
      Value value;
      skip_space();
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      // The local variable hides the method of the same name, hence this->.
      if (!this->value(value)) return false;
      // emplace() keeps the first value and reports a repeated key, which makes the whole line
      // invalid; otherwise two readers could pick different values.
      if (!out.emplace(std::move(key), std::move(value)).second) return false;
      skip_space();
      if (take('}')) return at_end();
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} fails.
      if (!take(',')) return false;
    }
  }

 private:
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Chooses by the first character without consuming it. Nested objects, true, false and null
  // match no branch and fail.
  bool value(Value &out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') {
      out.type = Value::Type::kString;
      return string(out.text);
    }
    if (c == '[') return strings(out);
    if (c == '-' || g_ascii_isdigit(c)) return integer(out);
    return false;
  }

  bool strings(Value &out) {
    out.type = Value::Type::kStrings;
    take('[');
    skip_space();
    if (take(']')) return true;
    for (;;) {
      std::string text;
      skip_space();
      if (!string(text)) return false;
      out.texts.push_back(std::move(text));
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  // Takes at most 18 digits, below the limit of long long at about 9.2e18. "007" fails here; for
  // "1.5" this stops after the 1, and object() then fails on the dot.
  bool integer(Value &out) {
    out.type = Value::Type::kInteger;
    const size_t start = pos_;
    take('-');
    const size_t digits = pos_;
    while (pos_ < text_.size() && g_ascii_isdigit(text_[pos_])) ++pos_;
    // JSON has no leading zeros; the length keeps the value in range.
    const size_t count = pos_ - digits;
    if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0')) return false;
    // The copy ends in a NUL, which g_ascii_strtoll() needs and a view into the line does not
    // have.
    out.number =
        g_ascii_strtoll(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr, 10);
    return true;
  }

  bool hex4(gunichar &out) {
    // pos_ never passes the size, so the unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = g_ascii_xdigit_value(text_[pos_++]);
      if (digit < 0) return false;
      out = out * 16 + static_cast<gunichar>(digit);
    }
    return true;
  }

  // Called with the backslash already consumed; appends the decoded character to out as UTF-8.
  bool escape(std::string &out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    gunichar ch = 0;
    if (!hex4(ch)) return false;
    if (ch >= 0xd800 && ch < 0xdc00) {
      gunichar low = 0;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 || low >= 0xe000) return false;
      ch = 0x10000 + ((ch - 0xd800) << 10) + (low - 0xdc00);
    } else if (ch >= 0xdc00 && ch < 0xe000) {
      return false;
    }
    // A NUL would end the text early wherever it is used as a C string.
    if (ch == 0) return false;
    char utf8[6];
    out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(ch, utf8)));
    return true;
  }

  // Appends to out and checks all of it as UTF-8 at the closing quote, so callers pass an empty
  // string. Text that ends before that quote fails.
  bool string(std::string &out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      // Unsigned, because where char is signed the bytes of a multi-byte character would be
      // negative and fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr);
      }
      if (c < 0x20) return false;
      ++pos_;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += static_cast<char>(c);
      }
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Record> Record::parse(std::string_view line) {
  Record record;
  Parser parser(line);
  if (!parser.object(record.values_)) return std::nullopt;
  return record;
}

// The pointer leads into the map, so it is valid only as long as this Record is.
const Value *Record::find(const std::string &key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

const std::string *Record::text(const std::string &key) const {
  const Value *value = find(key);
  return value && value->type == Value::Type::kString ? &value->text : nullptr;
}

std::optional<long long> Record::number(const std::string &key) const {
  const Value *value = find(key);
  if (value == nullptr || value->type != Value::Type::kInteger) return std::nullopt;
  return value->number;
}

std::optional<std::string> Record::bytes(const std::string &key) const {
  // When the encoded form is there as a string, it alone decides: if it cannot be decoded the
  // result is nullopt, not the plain text, which may be just a Latin-1 reading of the bytes.
  if (const std::string *form = text(key + "_encoded")) {
    if (form->empty()) return std::string();
    char *decoded = keyfile_decode(form->c_str());
    if (decoded == nullptr) return std::nullopt;
    std::string out = decoded;
    g_free(decoded);
    return out;
  }
  if (const std::string *plain = text(key)) return *plain;
  return std::nullopt;
}

}  // namespace audit
