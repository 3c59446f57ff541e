// What a load reads from files that load: the set file's keys and lists, the
// properties file's kinds, and empty files.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "key_file_refusals.h"
#include "registry_fixture.h"
#include "rozeduzari.h"

namespace registry_test {
namespace {

// One group and the set it has to become. path is the value after the key file's own escapes are
// resolved, and the lists are what is left after percent decoding.
struct SetCase {
  const char *name;
  const char *group;  // the set file holds just this group, named "s"
  const char *path;
  // nullopt expects a NULL field, for a key that is left out. Ids{} expects an empty list, for a
  // key with no value.
  std::optional<Ids> cert, ca, trusted;
  int uid;
};

// Cases print as their names.
void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

// A list is split at its separators first and its elements are decoded afterwards, so
// a%3Bb;c%5Cd;%25; gives the three ids a;b, c\d and %. The path goes through the key-file escapes
// instead: there a doubled backslash becomes a single one and \t becomes a tab.
const SetCase kSetCases[] = {
    {"every_key", "path=event/client/http/0\ncert=c1;c2;\nca=a1;\ntrusted=t1;t2;\nuid=42\n",
     "event/client/http/0", Ids{"c1", "c2"}, Ids{"a1"}, Ids{"t1", "t2"}, 42},
    {"keys_in_another_order",
     "uid=42\ntrusted=t1;t2;\nca=a1;\ncert=c1;c2;\npath=event/client/http/0\n",
     "event/client/http/0", Ids{"c1", "c2"}, Ids{"a1"}, Ids{"t1", "t2"}, 42},
    {"no_lists_no_uid", "path=p/a/s/0\n", "p/a/s/0", std::nullopt, std::nullopt, std::nullopt, 0},
    {"empty_lists", "path=p/a/s/0\ncert=\nca=\ntrusted=\n", "p/a/s/0", Ids{}, Ids{}, Ids{}, 0},
    {"one_list_empty", "path=p/a/s/0\nca=\n", "p/a/s/0", std::nullopt, Ids{}, std::nullopt, 0},
    {"unknown_keys", "colour=blue\npath=p/a/s/0\ncerts=c9;\nuid=-3\n", "p/a/s/0", std::nullopt,
     std::nullopt, std::nullopt, -3},
    {"last_separator_left_out", "path=p/a/s/0\ncert=c1;c2\n", "p/a/s/0", Ids{"c1", "c2"},
     std::nullopt, std::nullopt, 0},
    {"encoded_separator_and_backslash", "path=p/a/s/0\ncert=a%3Bb;c%5Cd;%25;\n", "p/a/s/0",
     Ids{"a;b", "c\\d", "%"}, std::nullopt, std::nullopt, 0},
    {"escaped_path", "path=p\\\\q/a\\ts/0\n", "p\\q/a\ts/0", std::nullopt, std::nullopt,
     std::nullopt, 0},
    {"repeated_ids_kept", "path=p/a/s/0\ncert=c1;c1;\n", "p/a/s/0", Ids{"c1", "c1"}, std::nullopt,
     std::nullopt, 0},
};

class SetReadTest : public RegistryTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetReadTest, ReadsTheGroup) {
  const SetCase &c = GetParam();
  // The properties file is empty, so the ids in the lists belong to no known certificate. The load
  // takes them without a warning.
  ASSERT_EQ(open("", (std::string("# sets\n[s]\n") + c.group).c_str()), 0);
  expect_warnings({});
  const CertSet *set = cert_set_lookup("s");
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->name, "s");
  EXPECT_STREQ(set->path, c.path);
  // list_of keeps the order and the repeats, so both are part of what is checked.
  EXPECT_EQ(list_of(set->cert), c.cert);
  EXPECT_EQ(list_of(set->ca), c.ca);
  EXPECT_EQ(list_of(set->trusted), c.trusted);
  EXPECT_EQ(set->uid, c.uid);
}

INSTANTIATE_TEST_SUITE_P(Groups, SetReadTest, ::testing::ValuesIn(kSetCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Nothing of a group without a path is read: its bad element and its bad uid
// neither end the load nor are reported.
TEST_F(RegistryTest, GroupsWithoutPathArePassedOverWhole) {
  // An empty path counts as none. The uid 99999999999 does not fit an int and %zz is no escape, so
  // either would show up if these groups were read.
  ASSERT_EQ(open("",
                 "[no-path]\ncert=%zz;\nuid=abc\n"
                 "[empty-path]\npath=\nca=\xff;\nuid=99999999999\n"
                 "[s]\npath=p/a/s/0\n"),
            0);
  expect_warnings({});
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s"}));
}

class UnreadableUidTest : public RegistryTest,
                          public ::testing::WithParamInterface<const char *> {};

// The load returns 0 although code 1 is recorded, so the result alone does not tell that a uid was
// dropped. The set keeps uid 0 and its list, and s2 is read as usual.
TEST_P(UnreadableUidTest, IsReportedAndTheNextGroupsLoad) {
  ASSERT_EQ(open("", (std::string("[s1]\npath=a/b/c/0\nuid=") + GetParam() +
                      "\ncert=c1;\n[s2]\npath=a/b/c/1\nuid=8\n")
                         .c_str()),
            0);
  const std::string message =
      "Failed to read 'uid' entry in '{sets}', 5 Key file contains key “uid” in group “s1” which "
      "has a value that cannot be interpreted.";
  expect_warnings({message});
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), expand(message));
  EXPECT_EQ(cert_set_lookup("s1")->uid, 0);
  EXPECT_EQ(list_of(cert_set_lookup("s1")->cert), (Ids{"c1"}));
  EXPECT_EQ(cert_set_lookup("s2")->uid, 8);
}

// Text, nothing, a number above the int range, one just below its minimum of -2147483648, and a
// hexadecimal form. Such values cannot serve as test names, so the tests go by their index.
INSTANTIATE_TEST_SUITE_P(Values, UnreadableUidTest,
                         ::testing::Values("abc", "", "99999999999", "-2147483649", "0x10"));

TEST_F(RegistryTest, PropertiesGiveEachIdItsKind) {
  ASSERT_EQ(open("# installed certificates\n"
                 "[c1]\ntype=cert\nfile=/x/c1.pem\n"
                 "[a%20b]\ntype=ca\n"
                 "[t1]\nlabel=x\ntype=trusted\n"
                 "[both]\ntype=cert\n"
                 "[both%2D]\ntype=ca\n"
                 "[c%31]\ntype=cert\n",
                 testing_support::kSetFileWithoutSets),
            0);
  expect_warnings({});
  // c%31 decodes to c1, which has a group of its own already. The id is listed once.
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), (Ids{"both", "c1"}));
  EXPECT_EQ(cert_set_is_ca("a b"), 1);
  EXPECT_EQ(cert_set_is_ca("a%20b"), 0);
  EXPECT_EQ(cert_set_is_trusted("t1"), 1);
  EXPECT_EQ(cert_set_is_ca("both-"), 1);
  EXPECT_EQ(cert_set_is_ca("both"), 0);
}

// An empty properties file lists no certificate; a set file without sets
// holds a comment line, since an empty one is refused as damaged.
TEST_F(RegistryTest, EmptyPropertiesAndNoSetsOpenAnEmptyRegistry) {
  ASSERT_EQ(open("", testing_support::kSetFileWithoutSets), 0);
  expect_warnings({});
  EXPECT_EQ(cert_set_size(), 0u);
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), Ids{});
}

// The code-1 "File is empty" refusal of an older key-file reader counts as a
// properties file without groups; for the set file it is damage like any
// other refusal, and the load fails.
TEST_F(RegistryTest, FileIsEmptyRefusalCountsAsNoGroupsForPropertiesOnly) {
  write_properties("[c1]\ntype=cert\n");
  write_set_file("[s1]\npath=a/b/c/0\n");
  // Refused in place of being read: the file does hold c1, so the empty id list below shows that
  // the refusal took effect.
  refuse_key_file_load(properties_path(), 1, "File is empty");
  ASSERT_EQ(cert_set_init(0), 0);
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), Ids{});
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s1"}));
  expect_warnings({});

  refuse_key_file_load(set_file_path(), 1, "File is empty");
  EXPECT_EQ(cert_set_init(0), 1);
  EXPECT_EQ(cert_set_size(), 0u);
  expect_warnings({"Failed to open file '{sets}', 1 File is empty"});
}

struct RefusalCase {
  const char *name;
  int code;
  const char *message;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// Each row differs from the tolerated refusal, code 1 with "File is empty", in one part: a full
// stop at the end, or the code. Both parts have to match exactly.
const RefusalCase kOtherRefusals[] = {
    {"other_message", 1, "File is empty."},
    {"other_code", 2, "File is empty"},
};

class OtherRefusalTest : public RegistryTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OtherRefusalTest, FailsTheLoad) {
  const RefusalCase &c = GetParam();
  write_properties("# no certificates\n");
  write_set_file(testing_support::kSetFileWithoutSets);
  refuse_key_file_load(properties_path(), c.code, c.message);
  EXPECT_EQ(cert_set_init(0), 1);
  // Puts the tolerated refusal in place of the failing one, so that the second load gets past the
  // properties file and fails at the set file.
  refuse_key_file_load(properties_path(), 1, "File is empty");
  refuse_key_file_load(set_file_path(), c.code, c.message);
  EXPECT_EQ(cert_set_init(0), 1);
  const std::string code = std::to_string(c.code);
  // The log holds both loads in order. A properties failure adds a general second message, a set
  // file that does not load does not.
  expect_warnings({"Failed to open file '{properties}', " + code + " " + c.message,
                   "Error while reading conf file",
                   "Failed to open file '{sets}', " + code + " " + c.message});
}

INSTANTIATE_TEST_SUITE_P(Refusals, OtherRefusalTest, ::testing::ValuesIn(kOtherRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace registry_test
