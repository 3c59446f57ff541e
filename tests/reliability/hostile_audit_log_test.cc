// Audit log lines made to mislead its reader: whoever can write the file can
// put anything in it, and 'certset history' and '--verify' must neither be
// fooled into reading a record nor fail on what they find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit_chain.h"
#include "audit_line.h"

namespace reliability {
namespace {

struct HostileLine {
  const char *name;
  std::string text;
  bool record;  // read as a record
};

const HostileLine kHostileLines[] = {
    {"Empty", "", false},
    {"EmptyObject", "{}", true},
    {"Plain", R"({"seq":1,"id":"a","args":["x","y"],"uid":-1})", true},
    {"SpacesAround", R"(  { "seq" : 1 , "id" : "a" }  )", true},
    {"KeyTwice", R"({"uid":1000,"uid":0})", false},
    {"EscapedNul", R"({"id":"a\u0000b"})", false},
    {"LoneHighSurrogate", R"({"id":"\ud800"})", false},
    {"LoneLowSurrogate", R"({"id":"\udc00x"})", false},
    {"SurrogatePair", R"({"id":"\ud83d\ude00"})", true},
    {"RawByteNotUtf8", "{\"id\":\"\xff\"}", false},
    {"RawControlByte", "{\"id\":\"a\tb\"}", false},
    {"NestedObject", R"({"a":{"b":1}})", false},
    {"ArrayOfNumbers", R"({"a":[1]})", false},
    {"TrailingText", R"({"a":1}x)", false},
    {"TwoObjects", R"({"a":1}{"b":2})", false},
    {"Unterminated", R"({"a":"b)", false},
    {"BadEscape", R"({"a":"\x41"})", false},
    {"ShortUnicodeEscape", R"({"a":"\u41"})", false},
    {"HugeNumber", R"({"seq":99999999999999999999})", false},
    {"LeadingZero", R"({"seq":01})", false},
    {"Fraction", R"({"seq":1.5})", false},
    {"Literal", R"({"ok":true})", false},
    {"MebibyteId", "{\"id\":\"" + std::string(1 << 20, 'a') + "\"}", true},
};

// By name: the bytes of a case hold padding that nothing initialises.
void PrintTo(const HostileLine &line, std::ostream *out) { *out << line.name; }

class HostileLineTest : public testing::TestWithParam<HostileLine> {};

TEST_P(HostileLineTest, ReadAsARecordOnlyWhenWhole) {
  const auto record = audit::Record::parse(GetParam().text);
  EXPECT_EQ(record.has_value(), GetParam().record);
  // In a log, a line that is no record breaks the chain where it stands.
  audit::ChainVerifier verifier;
  verifier.begin_file({"audit.log", false});
  verifier.add_line(GetParam().text, true);
  verifier.add_line(GetParam().text, true);
  const audit::Verdict verdict = verifier.finish();
  EXPECT_FALSE(verdict.intact());
}

INSTANTIATE_TEST_SUITE_P(Audit, HostileLineTest, testing::ValuesIn(kHostileLines),
                         [](const testing::TestParamInfo<HostileLine> &info) {
                           return std::string(info.param.name);
                         });

// The encoded form is what gives the bytes back; one that does not decode
// gives none, rather than the text beside it.
TEST(HostileEncodedField, MalformedEncodingGivesNoBytes) {
  const auto record = audit::Record::parse(R"({"id":"corp-root","id_encoded":"%Z1"})");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->bytes("id").has_value());
  const auto plain = audit::Record::parse(R"({"id":"corp-root"})");
  EXPECT_EQ(plain->bytes("id"), "corp-root");
}

}  // namespace
}  // namespace reliability
