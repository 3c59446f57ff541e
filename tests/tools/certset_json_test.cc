// JSON that a script can pass back: every id and set name also goes out in
// the registry's encoded form, and --encoded takes that form as arguments,
// so that an id goes out and comes back as the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "platform/keyfile_codec.h"
#include "support/glib_ptr.h"

namespace certset_test {
namespace {

std::string encoded(const std::string &id) {
  rozeduzari::UniqueString text(keyfile_encode(id.c_str()));
  return text ? text.get() : "";
}

std::string decoded(const std::string &text) {
  rozeduzari::UniqueString id(keyfile_decode(text.c_str()));
  return id ? id.get() : "<does not decode>";
}

// Every string value of key in the JSON text, in order (the encoded form
// is ASCII without quotes or backslashes, so a plain scan reads it).
std::vector<std::string> values_of(const std::string &json, const std::string &key) {
  std::vector<std::string> values;
  const std::string mark = "\"" + key + "\":\"";
  for (size_t at = json.find(mark); at != std::string::npos; at = json.find(mark, at)) {
    at += mark.size();
    const size_t end = json.find('"', at);
    values.push_back(json.substr(at, end - at));
  }
  return values;
}

// The encoded list of key in a set object: "key_encoded":["a","b"].
std::vector<std::string> list_of(const std::string &json, const std::string &key) {
  const std::string mark = "\"" + key + "_encoded\":[";
  size_t at = json.find(mark);
  if (at == std::string::npos) return {"<no list>"};
  std::vector<std::string> values;
  for (at += mark.size(); json[at] == '"'; at += json[at] == ',' ? 1 : 0) {
    const size_t end = json.find('"', at + 1);
    values.push_back(json.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return values;
}

// Ids of every byte value 1-255 after one letter, and two that a JSON
// reader would see alike: E9 61 62 63 (not UTF-8, shown as \u00e9abc) and
// the UTF-8 of "éabc".
std::vector<std::string> hard_ids() {
  std::vector<std::string> ids;
  for (int byte = 1; byte <= 255; ++byte)
    ids.push_back("t" + std::string(1, static_cast<char>(byte)));
  ids.push_back(
      "\xE9"
      "abc");
  ids.push_back(
      "\xC3\xA9"
      "abc");
  return ids;
}

class CertsetJsonTest : public CertsetTest {
 protected:
  void SetUp() override {
    CertsetTest::SetUp();
    std::string properties = kProperties;
    for (const std::string &id : hard_ids()) properties += "[" + encoded(id) + "]\ntype=trusted\n";
    make_registry(properties);
  }
};

TEST_F(CertsetJsonTest, EveryIdComesBackAsTheSameBytes) {
  const Outcome certs = certset({"--json", "certs", "--all"});
  ASSERT_EQ(certs.status, 0) << certs.err;
  const std::vector<std::string> listed = values_of(certs.out, "id_encoded");
  std::set<std::string> bytes;
  for (const std::string &text : listed) bytes.insert(decoded(text));
  for (const std::string &id : hard_ids()) EXPECT_EQ(bytes.count(id), 1u) << encoded(id);
  // Shown alike for a person, told apart by the encoded form.
  EXPECT_NE(certs.out.find("{\"id\":\"\\u00e9abc\",\"id_encoded\":\"%E9abc\""), std::string::npos);
  EXPECT_NE(certs.out.find("{\"id\":\"\xC3\xA9"
                           "abc\",\"id_encoded\":\"%C3%A9abc\""),
            std::string::npos);

  // The encoded forms go back as they came, as one list and one by one.
  std::vector<std::string> given;
  std::string list;
  for (const std::string &id : hard_ids()) {
    given.push_back(encoded(id));
    list += (list.empty() ? "" : ",") + given.back();
  }
  const Outcome set = server({"--encoded", "--json", "set", "web", "--trusted", list});
  ASSERT_EQ(set.status, 0) << set.err;
  const Outcome shown = certset({"--json", "--encoded", "show", "web"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(list_of(shown.out, "trusted"), given);
  for (const char *text : {"%E9abc", "%C3%A9abc", "t%0A", "t%FF", "t%2C", "t%5C"}) {
    const Outcome kind = certset({"--encoded", "--json", "kind", text});
    EXPECT_EQ(kind.status, 0) << text << ": " << kind.err;
    EXPECT_EQ(values_of(kind.out, "id_encoded"), std::vector<std::string>{text});
    const Outcome used = certset({"--encoded", "in-use", text});
    EXPECT_EQ(used.status, 0) << text << ": " << used.err;
  }
}

// A set name is passed back the same way (the library takes UTF-8 names
// only).
TEST_F(CertsetJsonTest, SetNamesComeBackAsTheSameBytes) {
  const std::string name = "caf\xC3\xA9 set";
  ASSERT_EQ(server({"create", name, "web", "server", "imaps"}).status, 0);
  const Outcome list = certset({"--json", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> names = values_of(list.out, "name_encoded");
  ASSERT_EQ(std::count(names.begin(), names.end(), "caf%C3%A9%20set"), 1) << list.out;
  const Outcome shown = certset({"--encoded", "show", "caf%C3%A9%20set"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  const Outcome removed = certset({"--encoded", "--json", "remove", "caf%C3%A9%20set"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(set_file_has_group(name.c_str()));
}

}  // namespace
}  // namespace certset_test
