// The key-file name codec: an id is kept to [A-Za-z0-9._-] with every other
// byte written as %XX, so that the encoded text is always a valid key-file
// group name and list element (no brackets, separators, escapes, control or
// non-UTF-8 bytes).
#include "keyfile_codec.h"

#include <glib.h>

#include <cstring>

#include "fault_plan.h"
#include "host_export.h"
#include "vazadaz_iduzi_control.h"

namespace {

enum ByteKind : unsigned char { kRefused, kPassThrough, kEscape };

// Both codec directions run once per id of every list read or written, so a
// byte is classified by one table load rather than by a chain of tests.
struct ByteTables {
  ByteKind kind[256];
  signed char hex_value[256];  // -1 for a byte that is no hex digit
};

constexpr ByteTables make_byte_tables() {
  ByteTables t{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    t.kind[c] = alnum || c == '.' || c == '_' || c == '-' ? kPassThrough
                : c == '%'                                ? kEscape
                                                          : kRefused;
    t.hex_value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                     : -1);
  }
  return t;
}

constexpr ByteTables kBytes = make_byte_tables();

// Length of the run of pass-through bytes at the start of text.
size_t pass_through_prefix(const unsigned char *text) {
  size_t n = 0;
  while (kBytes.kind[text[n]] == kPassThrough) ++n;
  return n;
}

// Length of the decoded text, or -1 for a byte outside the encoded alphabet,
// a malformed escape or an escaped NUL.
ptrdiff_t decoded_length(const unsigned char *text) {
  ptrdiff_t length = 0;
  for (const unsigned char *r = text; *r != '\0'; ++length) {
    switch (kBytes.kind[*r]) {
      case kPassThrough:
        ++r;
        break;
      case kEscape: {
        const int high = kBytes.hex_value[r[1]];
        if (high < 0) return -1;
        const int low = kBytes.hex_value[r[2]];
        if (low < 0 || high * 16 + low == 0) return -1;
        r += 3;
        break;
      }
      case kRefused:
        return -1;
    }
  }
  return length;
}

// text must have passed decoded_length.
void decode_valid(const unsigned char *text, char *out) {
  for (const unsigned char *r = text; *r != '\0'; ++r) {
    if (*r == '%') {
      *out++ = static_cast<char>(kBytes.hex_value[r[1]] * 16 + kBytes.hex_value[r[2]]);
      r += 2;
    } else {
      *out++ = static_cast<char>(*r);
    }
  }
  *out = '\0';
}

}  // namespace

extern "C" {

HOST_EXPORT char *keyfile_encode(const char *id) {
  if (HOST_FAILS("keyfile_encode")) return nullptr;
  if (id == nullptr || *id == '\0') return nullptr;
  const auto *in = reinterpret_cast<const unsigned char *>(id);
  const size_t plain = pass_through_prefix(in);
  if (in[plain] == '\0') return static_cast<char *>(g_memdup2(id, plain + 1));
  size_t length = plain;
  for (const unsigned char *r = in + plain; *r != '\0'; ++r)
    length += kBytes.kind[*r] == kPassThrough ? 1 : 3;
  char *out = static_cast<char *>(g_malloc(length + 1));
  memcpy(out, id, plain);
  static const char hex[] = "0123456789ABCDEF";
  char *w = out + plain;
  for (const unsigned char *r = in + plain; *r != '\0'; ++r) {
    if (kBytes.kind[*r] == kPassThrough) {
      *w++ = static_cast<char>(*r);
    } else {
      *w++ = '%';
      *w++ = hex[*r >> 4];
      *w++ = hex[*r & 0xF];
    }
  }
  *w = '\0';
  return out;
}

HOST_EXPORT char *keyfile_decode(const char *text) {
  if (HOST_FAILS("keyfile_decode")) return nullptr;
  if (text == nullptr || *text == '\0') return nullptr;
  const auto *in = reinterpret_cast<const unsigned char *>(text);
  const size_t plain = pass_through_prefix(in);
  if (in[plain] == '\0') return static_cast<char *>(g_memdup2(text, plain + 1));
  const ptrdiff_t rest = decoded_length(in + plain);
  if (rest < 0) return nullptr;
  char *out = static_cast<char *>(g_malloc(plain + static_cast<size_t>(rest) + 1));
  memcpy(out, text, plain);
  decode_valid(in + plain, out + plain);
  return out;
}

HOST_EXPORT void keyfile_codec_control_reset(void) { host::fault_plan().reset(); }

HOST_EXPORT void keyfile_codec_control_fail(const char *function, int nth) {
  host::fault_plan().arm(function, nth);
}

HOST_EXPORT int keyfile_codec_control_calls(const char *function) {
  return host::fault_plan().calls(function);
}

}  // extern "C"
