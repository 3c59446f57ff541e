// The key-file name codec: an id is kept to [A-Za-z0-9._-] with every other
// byte written as %XX, so that the encoded text is always a valid key-file
// group name and list element (no brackets, separators, escapes, control or
// non-UTF-8 bytes).
#include "keyfile_codec.h"

#include <glib.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fault_plan.h"
#include "host_export.h"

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

bool passes(unsigned char c) { return kBytes.kind[c] == kPassThrough; }

char *write_escape(char *w, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  w[0] = '%';
  w[1] = hex[c >> 4];
  w[2] = hex[c & 0xF];
  return w + 3;
}

// Decodes the escape at text[r] into w, moving both on; false when text[r]
// starts no valid escape. A NUL after the '%' is no hex digit, so no byte
// past the text's end is read.
bool decode_escape(const unsigned char *text, size_t &r, char *&w) {
  if (kBytes.kind[text[r]] != kEscape) return false;
  const int high = kBytes.hex_value[text[r + 1]];
  if (high < 0) return false;
  const int low = kBytes.hex_value[text[r + 2]];
  if (low < 0 || high * 16 + low == 0) return false;
  *w++ = static_cast<char>(high * 16 + low);
  r += 3;
  return true;
}

// Every id goes through the codec on every load and save, so where the
// processor can, the bytes are tested and copied sixteen at a time. No load
// reaches past the text's end.
#if defined(__SSE2__)
__m128i load16(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
void store16(char *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }

// Bit i set when byte i of x is not passed through.
unsigned special_bytes(__m128i x) {
  // A byte is in [lo, hi] when x + (0x80 - lo), taken as signed, is below
  // -0x80 + (hi - lo + 1).
  auto in_range = [](__m128i v, int lo, int hi) {
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-0x80 + hi - lo + 1)));
  };
  const __m128i letter = in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
  const __m128i digit = in_range(x, '0', '9');
  const __m128i dash_or_dot = in_range(x, '-', '.');
  const __m128i underscore = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
  const __m128i plain =
      _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(dash_or_dot, underscore));
  return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
}

// The special bytes among the last length - from of text[0, length), where
// length >= 16: bit i for text[from + i].
unsigned special_tail(const unsigned char *text, size_t from, size_t length) {
  return special_bytes(load16(text + length - 16)) >> (16 - (length - from));
}

// Index of the first of text[0, length) that is not passed through, or
// length.
inline __attribute__((always_inline)) size_t first_special(const unsigned char *text,
                                                           size_t length) {
  if (length >= 16) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      const unsigned m = special_bytes(load16(text + i));
      if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
    }
    if (i == length) return length;
    const unsigned m = special_tail(text, i, length);
    return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : length;
  }
  // Shorter texts as their first and last eight (or four) bytes, which
  // overlap: loads of a fixed size, so that no byte is copied one by one.
  if (length >= 8) {
    uint64_t head, tail;
    memcpy(&head, text, 8);
    memcpy(&tail, text + length - 8, 8);
    const unsigned m =
        special_bytes(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head)));
    if ((m & 0xFFu) != 0) return static_cast<size_t>(__builtin_ctz(m));
    const unsigned tail_bits = (m >> 8) & 0xFFu;
    return tail_bits != 0 ? length - 8 + static_cast<size_t>(__builtin_ctz(tail_bits)) : length;
  }
  if (length >= 4) {
    uint32_t head, tail;
    memcpy(&head, text, 4);
    memcpy(&tail, text + length - 4, 4);
    const unsigned m =
        special_bytes(_mm_set_epi32(0, 0, static_cast<int>(tail), static_cast<int>(head)));
    if ((m & 0xFu) != 0) return static_cast<size_t>(__builtin_ctz(m));
    const unsigned tail_bits = (m >> 4) & 0xFu;
    return tail_bits != 0 ? length - 4 + static_cast<size_t>(__builtin_ctz(tail_bits)) : length;
  }
  size_t n = 0;
  while (n < length && passes(text[n])) ++n;
  return n;
}

// The sixteen bytes of text from r, or those left before its end: which
// of them are special (bit i for text[r + i]), and how many there are.
struct Chunk {
  unsigned special;
  unsigned count;
};

Chunk chunk_at(const unsigned char *text, size_t r, size_t length) {
  if (r + 16 <= length) return {special_bytes(load16(text + r)), 16};
  const auto count = static_cast<unsigned>(length - r);
  if (length >= 16) return {special_tail(text, r, length), count};
  unsigned char tail[16] = {};
  memcpy(tail, text + r, count);
  return {special_bytes(load16(tail)) & ((1u << count) - 1), count};
}

// Copies the plain bytes text[from, to), at most 16, to w and moves w past
// them, by one sixteen-byte store where it can: from text[from], or, near
// the text's end, from its last sixteen bytes, stored over the copy of
// those before from when text[verbatim, from) went to w unchanged.
void copy_run(const unsigned char *text, size_t from, size_t to, size_t length, size_t verbatim,
              char *&w) {
  if (from + 16 <= length)
    store16(w, load16(text + from));
  else if (length >= 16 && length - 16 >= verbatim)
    store16(w - (from - (length - 16)), load16(text + length - 16));
  else
    memcpy(w, text + from, to - from);
  w += to - from;
}

// Copies text[0, length), of which text[0, plain) needs no escape, to out,
// passing each byte that is not passed through to special(r, w), which
// writes it and moves both on, or returns false to give up; returns the end
// written, or nullptr. Each sixteen bytes are tested once, and each run of
// plain bytes is copied by one sixteen-byte store, so that this writes up
// to 16 bytes past what it returns.
template <typename Special>
char *copy_runs(const unsigned char *text, size_t plain, size_t length, char *out,
                Special special) {
  char *w = out;
  if (plain <= 16) {
    copy_run(text, 0, plain, length, 0, w);
  } else {
    memcpy(w, text, plain);
    w += plain;
  }
  // Where the bytes last copied unchanged begin.
  size_t verbatim = 0;
  size_t r = plain;
  while (r < length) {
    const Chunk chunk = chunk_at(text, r, length);
    const size_t end = r + chunk.count;
    size_t next = r;
    for (unsigned m = chunk.special; m != 0; m &= m - 1) {
      const size_t at = r + static_cast<size_t>(__builtin_ctz(m));
      copy_run(text, next, at, length, verbatim, w);
      next = at;
      if (!special(next, w)) return nullptr;
      verbatim = next;
    }
    if (next < end) {
      copy_run(text, next, end, length, verbatim, w);
      next = end;
    }
    // Past an escape that reaches into the next sixteen bytes.
    r = next;
  }
  return w;
}
#else
size_t first_special(const unsigned char *text, size_t length) {
  size_t n = 0;
  while (n < length && passes(text[n])) ++n;
  return n;
}

template <typename Special>
char *copy_runs(const unsigned char *text, size_t plain, size_t length, char *out,
                Special special) {
  memcpy(out, text, plain);
  char *w = out + plain;
  size_t r = plain;
  while (r < length) {
    if (passes(text[r])) {
      *w++ = static_cast<char>(text[r++]);
    } else if (!special(r, w)) {
      return nullptr;
    }
  }
  return w;
}
#endif

// text and its NUL, as g_strdup copies it.
char *copy_of(const char *text, size_t length) {
  return static_cast<char *>(memcpy(g_malloc(length + 1), text, length + 1));
}

// Out of line, so that the common case of an id with nothing to escape
// keeps its registers.
__attribute__((noinline)) char *encode_escaped(const unsigned char *id, size_t plain,
                                               size_t length) {
  // Room for every byte after the plain ones escaped, which saves a pass to
  // count them, and for the sixteen-byte stores.
  char *out = static_cast<char *>(g_malloc(plain + 3 * (length - plain) + 16));
  *copy_runs(id, plain, length, out, [id](size_t &r, char *&w) {
    w = write_escape(w, id[r++]);
    return true;
  }) = '\0';
  return out;
}

__attribute__((noinline)) char *decode_escaped(const unsigned char *text, size_t plain,
                                               size_t length) {
  // Decoded in one pass into room for the encoded length, which the decoded
  // text never exceeds, and for the sixteen-byte stores.
  char *out = static_cast<char *>(g_malloc(length + 16));
  char *end = copy_runs(text, plain, length, out,
                        [text](size_t &r, char *&w) { return decode_escape(text, r, w); });
  if (end == nullptr) {
    g_free(out);
    return nullptr;
  }
  *end = '\0';
  return out;
}

// Decodes text[plain, length) over itself. An escape of three bytes becomes
// one, so each byte is written no later than where it was read, and the
// bytes still to read are never overwritten; the NUL at text[length] stays
// until the end is written.
__attribute__((noinline)) bool decode_escaped_in_place(char *text, size_t plain, size_t length) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t r = plain;
  char *w = text + plain;
  while (r < length) {
    // text[r] is no plain byte: an escape, or no encoding.
    if (!decode_escape(bytes, r, w)) return false;
    const size_t run = first_special(bytes + r, length - r);
    memmove(w, text + r, run);
    w += run;
    r += run;
  }
  *w = '\0';
  return true;
}

}  // namespace

extern "C" {

HOST_EXPORT char *keyfile_encode(const char *id) {
  if (HOST_FAILS("keyfile_encode")) return nullptr;
  if (id == nullptr || *id == '\0') return nullptr;
  const size_t length = strlen(id);
  const size_t plain = first_special(reinterpret_cast<const unsigned char *>(id), length);
  if (plain == length) return copy_of(id, length);
  return encode_escaped(reinterpret_cast<const unsigned char *>(id), plain, length);
}

HOST_EXPORT char *keyfile_decode(const char *text) {
  if (HOST_FAILS("keyfile_decode")) return nullptr;
  if (text == nullptr || *text == '\0') return nullptr;
  const size_t length = strlen(text);
  const size_t plain = first_special(reinterpret_cast<const unsigned char *>(text), length);
  if (plain == length) return copy_of(text, length);
  return decode_escaped(reinterpret_cast<const unsigned char *>(text), plain, length);
}

HOST_EXPORT int keyfile_decode_in_place(char *text) {
  if (HOST_FAILS("keyfile_decode_in_place")) return -1;
  if (text == nullptr || *text == '\0') return -1;
  const size_t length = strlen(text);
  const size_t plain = first_special(reinterpret_cast<const unsigned char *>(text), length);
  if (plain == length) return 0;
  return decode_escaped_in_place(text, plain, length) ? 0 : -1;
}

}  // extern "C"
