// The key-file name codec: any id round-trips, encoded text keeps to
// [A-Za-z0-9._%-], decoding arbitrary text never crashes, and decoding in
// place agrees with decoding into a new string.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keyfile_codec.h"

namespace {

bool encoded_char(char c) {
  return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '%' || c == '-';
}

bool plain_char(char c) { return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A C string: the input up to its first NUL.
  std::string text(reinterpret_cast<const char *>(data),
                   strnlen(reinterpret_cast<const char *>(data), size));

  char *encoded = keyfile_encode(text.c_str());
  if (text.empty()) {
    if (encoded) abort();
  } else {
    if (!encoded) abort();
    for (const char *c = encoded; *c; ++c)
      if (!encoded_char(*c)) abort();
    char *decoded = keyfile_decode(encoded);
    if (!decoded || text != decoded) abort();
    g_free(decoded);
  }
  g_free(encoded);

  char *decoded = keyfile_decode(text.c_str());
  // Decoding in place gives the same text, or refuses the same inputs.
  std::string in_place = text;
  const int status = keyfile_decode_in_place(in_place.data());
  if ((status == 0) != (decoded != nullptr)) abort();
  if (decoded && strcmp(in_place.c_str(), decoded) != 0) abort();
  if (decoded) {
    bool plain = true;
    for (char c : text) plain = plain && plain_char(c);
    if (plain && text != decoded) abort();
    // Whatever decodes is an id, and ids encode and decode back to themselves.
    char *again = keyfile_encode(decoded);
    char *back = again ? keyfile_decode(again) : nullptr;
    if (*decoded && (!back || strcmp(back, decoded) != 0)) abort();
    g_free(back);
    g_free(again);
  }
  g_free(decoded);
  return 0;
}
