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

bool passes_through(unsigned char c) {
  return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-';
}

int hex_value(char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; }

// Writes the decoded text to out (room for strlen(text) + 1); false for a byte
// outside the encoded alphabet, a malformed escape or an escaped NUL.
bool decode_into(const char *text, char *out) {
  char *w = out;
  for (const char *r = text; *r != '\0'; ++r) {
    const unsigned char c = static_cast<unsigned char>(*r);
    if (passes_through(c)) {
      *w++ = static_cast<char>(c);
      continue;
    }
    if (c != '%') return false;
    const int high = hex_value(r[1]);
    if (high < 0) return false;
    const int low = hex_value(r[2]);
    if (low < 0 || high * 16 + low == 0) return false;
    *w++ = static_cast<char>(high * 16 + low);
    r += 2;
  }
  *w = '\0';
  return true;
}

}  // namespace

extern "C" {

HOST_EXPORT char *keyfile_encode(const char *id) {
  if (host::fault_plan().fails("keyfile_encode")) return nullptr;
  if (id == nullptr || *id == '\0') return nullptr;
  static const char hex[] = "0123456789ABCDEF";
  const size_t len = strlen(id);
  char *out = static_cast<char *>(g_malloc(len * 3 + 1));
  char *w = out;
  for (const char *r = id; *r != '\0'; ++r) {
    const unsigned char c = static_cast<unsigned char>(*r);
    if (passes_through(c)) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = hex[c >> 4];
      *w++ = hex[c & 0xF];
    }
  }
  *w = '\0';
  return out;
}

HOST_EXPORT char *keyfile_decode(const char *text) {
  if (host::fault_plan().fails("keyfile_decode")) return nullptr;
  if (text == nullptr || *text == '\0') return nullptr;
  char *out = static_cast<char *>(g_malloc(strlen(text) + 1));
  if (!decode_into(text, out)) {
    g_free(out);
    return nullptr;
  }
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
