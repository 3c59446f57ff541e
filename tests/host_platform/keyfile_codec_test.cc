// The name codec: what it encodes must come back unchanged, and must always
// be usable as a key-file group name and list element.
#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/keyfile_codec.h"
#include "vazadaz_iduzi_control.h"

namespace {

// Checks the two decoders and the encoder against each other and against GLib's own key-file
// parser. take turns a returned string into a std::string, with "<null>" for a null pointer, so
// tests compare plain values. decode runs both decoders on one input, so a test that calls it
// covers the in-place form too. The fixture resets the control around each test, because armed
// failures and call counts outlive a single call.
std::string take(char *text) {
  std::string result = text ? text : "<null>";
  g_free(text);
  return result;
}

std::string encode(const char *id) { return take(keyfile_encode(id)); }
// keyfile_decode's result, which the decode in place must match: the same
// text, or a refusal for the same inputs.
std::string decode(const char *text) {
  std::string result = take(keyfile_decode(text));
  if (text == nullptr) {
    EXPECT_EQ(keyfile_decode_in_place(nullptr), -1);
    return result;
  }
  // The in-place decoder overwrites its argument, so it gets a copy.
  std::string in_place = text;
  const int status = keyfile_decode_in_place(in_place.data());
  // Compare through c_str(), not the std::string: decoding shortens the text but not size().
  // "a%2Fb" becomes "a/b" in a string whose size() is still 5.
  EXPECT_EQ(status == 0 ? in_place.c_str() : "<null>", result) << text;
  return result;
}

bool only_encoded_alphabet(const std::string &text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-%") ==
         std::string::npos;
}

// Loads "[<encoded>]\nids=<encoded>;" and checks that both read back as written.
void expect_usable_in_key_file(const std::string &encoded) {
  // A raw ']' would end the group name early, and a raw ';' would split the list, which the count
  // of 1 below catches.
  const std::string text = "[" + encoded + "]\nids=" + encoded + ";\n";
  GKeyFile *file = g_key_file_new();
  GError *error = nullptr;
  ASSERT_TRUE(
      g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &error))
      << encoded << ": " << error->message;
  gsize n = 0;
  char **ids = g_key_file_get_string_list(file, encoded.c_str(), "ids", &n, &error);
  ASSERT_NE(ids, nullptr) << encoded << ": " << error->message;
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ids[0], encoded);
  g_strfreev(ids);
  g_key_file_free(file);
}

class KeyfileCodec : public ::testing::Test {
 protected:
  void SetUp() override { keyfile_codec_control_reset(); }
  void TearDown() override { keyfile_codec_control_reset(); }
};

// Escaping works on bytes, not characters: a two-byte UTF-8 letter such as C3 A9 becomes two
// escapes, "%C3%A9".
TEST_F(KeyfileCodec, EncodesEveryByteOutsideTheSafeSetAsUpperCaseHex) {
  struct Case {
    const char *id;
    const char *encoded;
  } cases[] = {
      {"plain-id_1.pem", "plain-id_1.pem"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"[group]", "%5Bgroup%5D"},
      {"semi;colon", "semi%3Bcolon"},
      {"back\\slash", "back%5Cslash"},
      {"new\nline=#", "new%0Aline%3D%23"},
      {"\x01\x7f\xff", "%01%7F%FF"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
      {"a/../b", "a%2F..%2Fb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(encode(c.id), c.encoded);
    EXPECT_EQ(decode(c.encoded), c.id);
    expect_usable_in_key_file(c.encoded);
  }
}

TEST_F(KeyfileCodec, RandomIdsRoundTripAndStayValidKeyFileNames) {
  // The fixed seed repeats the same ids on the next run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> length(1, 40);
  // Zero is left out because ids travel as C strings: a zero byte would cut the id short and the
  // round trip could not match.
  std::uniform_int_distribution<int> byte(1, 255);
  for (int i = 0; i < 3000; ++i) {
    std::string id;
    for (int n = length(random); n > 0; --n) id.push_back(static_cast<char>(byte(random)));
    const std::string encoded = encode(id.c_str());
    ASSERT_TRUE(only_encoded_alphabet(encoded)) << encoded;
    ASSERT_EQ(decode(encoded.c_str()), id) << encoded;
    expect_usable_in_key_file(encoded);
  }
}

// The codec tests sixteen bytes at a time: an escape, or a byte that is no
// encoding, at every place of ids of every length up to three blocks.
TEST_F(KeyfileCodec, FindsTheByteToEscapeWhereverItStands) {
  for (size_t length = 1; length <= 48; ++length) {
    const std::string plain(length, 'a');
    ASSERT_EQ(encode(plain.c_str()), plain);
    ASSERT_EQ(decode(plain.c_str()), plain);
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at);
      std::string id = plain;
      id[at] = '/';
      // The escape is two bytes longer than what it replaces, so it can cross a block edge: with
      // at = 15, '%' is at offset 15 and "2F" at 16 and 17.
      const std::string encoded = plain.substr(0, at) + "%2F" + plain.substr(at + 1);
      ASSERT_EQ(encode(id.c_str()), encoded);
      ASSERT_EQ(decode(encoded.c_str()), id);
      // '/' is no encoding: it must be escaped.
      ASSERT_EQ(decode(id.c_str()), "<null>");
    }
  }
}

TEST_F(KeyfileCodec, NullAndEmptyDoNotEncodeOrDecode) {
  EXPECT_EQ(keyfile_encode(nullptr), nullptr);
  EXPECT_EQ(keyfile_encode(""), nullptr);
  EXPECT_EQ(decode(nullptr), "<null>");
  EXPECT_EQ(decode(""), "<null>");
}

TEST_F(KeyfileCodec, RefusesTextThatIsNoEncoding) {
  // Cut-off escapes, digits that are not hex, an escaped zero byte, which would end the decoded C
  // string early, and raw bytes that should have been escaped.
  const char *refused[] = {
      "%",   "%4",  "a%",  "%G1", "%4g", "%%41", "%00",      "a%00b",
      "a b", "a/b", "[x]", "a;b", "a=b", "\t",   "\xc3\xa9",
  };
  for (const char *text : refused) EXPECT_EQ(decode(text), "<null>") << text;
}

// Decoding is therefore not one to one: "a%2fb%2F" decodes to "a/b/", which encodes back as
// "a%2Fb%2F".
TEST_F(KeyfileCodec, DecodesLowerCaseHexToo) { EXPECT_EQ(decode("a%2fb%2F"), "a/b/"); }

TEST_F(KeyfileCodec, ArmedCallsFailWithNull) {
  // Only the second call from here fails; the third works again, and the failed one is counted
  // too.
  keyfile_codec_control_fail("keyfile_encode", 2);
  EXPECT_EQ(encode("x"), "x");
  EXPECT_EQ(keyfile_encode("x"), nullptr);
  EXPECT_EQ(encode("x"), "x");
  EXPECT_EQ(keyfile_codec_control_calls("keyfile_encode"), 3);

  // -1 fails call after call until 0 disarms it.
  keyfile_codec_control_fail("keyfile_decode", -1);
  EXPECT_EQ(keyfile_decode("x"), nullptr);
  EXPECT_EQ(keyfile_decode("y"), nullptr);
  keyfile_codec_control_fail("keyfile_decode", 0);
  EXPECT_EQ(decode("x"), "x");

  // The count starts at the arming: decode("x") above already called this function, yet the next
  // call is the one that fails.
  keyfile_codec_control_fail("keyfile_decode_in_place", 1);
  char text[] = "a%2Fb";
  EXPECT_EQ(keyfile_decode_in_place(text), -1);
  // A refused call by the armed control leaves the buffer as it was, so the same text can be
  // decoded next.
  EXPECT_STREQ(text, "a%2Fb");
  EXPECT_EQ(keyfile_decode_in_place(text), 0);
  EXPECT_STREQ(text, "a/b");
}

}  // namespace
