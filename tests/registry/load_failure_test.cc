// Every way a load can fail: what is logged, what is recorded, the result,
// and what the registry holds afterwards. Each case reopens a registry that
// held the cert "old" and the set "old-set", so that "as before" shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include "registry_fixture.h"
#include "rozeduzari.h"
#include "vazadaz_iduzi_control.h"
#include "vevaroderov_control.h"

namespace registry_test {
namespace {

// A table of broken or odd registry files drives one parameterised test, which opens a good
// registry first and then opens it again with the row's files. The second open's result, its
// warnings, the recorded error, the cert ids and the set names are each compared with the row. Two
// further tests use the plain fixture to look inside a set whose list stopped decoding part way.
struct FailureCase {
  const char *name;
  const char *properties;
  const char *set_file;  // nullptr: no set file
  // Compared as the exact list after expansion, so an empty one demands that the second open logs
  // no warning.
  std::vector<std::string> logged;
  const char *recorded;  // with code 1; nullptr: nothing recorded
  // Independent of recorded: uid_not_readable records an error and still expects 0.
  int result;
  // Keep these names, and those in sets, in ascending order, since the test sorts only what the
  // library returns.
  Ids cert_ids;  // what the registry holds afterwards
  Ids sets;
  bool refuse_lock = false;
};

constexpr char kProperties[] = "[c1]\ntype=cert\n";
// The load stops in s2, at %zz: s1 and s2 end up registered, s3 does not.
constexpr char kBadElement[] =
    "[s1]\npath=a/b/c/0\n[s2]\npath=a/b/c/1\ncert=c1;%zz;\n[s3]\npath=a/b/c/2\n";

// Cases print as their names.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Rows follow the order of a load, and what survives shows how far it got. A refused lock or an
// unparsable properties file leaves both "old" and "old-set"; a bad properties group has already
// replaced the certs but not the sets; a set file that does not load leaves no sets; a bad set
// group keeps those registered before it. An unreadable uid does not stop the load, so s2 still
// follows s1.
const FailureCase kCases[] = {
    {"lock_refused", kProperties, "", {}, nullptr, 1, {"old"}, {"old-set"}, true},
    {"properties_file_not_loaded",
     "garbage\n",
     "",
     {"Failed to open file '{properties}', 1 Key file contains line “garbage” which is not a "
      "key-value pair, group, or comment",
      "Error while reading conf file"},
     "Error while reading conf file",
     1,
     {"old"},
     {"old-set"}},
    {"properties_group_without_type",
     "[c1]\ntype=cert\n[c2]\nkind=ca\n[c3]\ntype=cert\n",
     "",
     {"Failed to read 'type' entry from group 'c2' in '{properties}', 3 Key file does not have "
      "key “type” in group “c2”",
      "Error while reading conf file"},
     "Error while reading conf file",
     1,
     {"c1"},
     {"old-set"}},
    {"properties_type_not_readable",
     "[c1]\ntype=cert\n[c%32]\ntype=\xff\n",
     "",
     {"Failed to read 'type' entry from group 'c%32' in '{properties}', 0 Key file contains key "
      "“type” with value “\xEF\xBF\xBD” which is not UTF-8",
      "Error while reading conf file"},
     "Error while reading conf file",
     1,
     {"c1"},
     {"old-set"}},
    {"properties_group_name_not_decoded",
     "[c1]\ntype=cert\n[c%zz]\ntype=cert\n[c3]\ntype=cert\n",
     "",
     {"Error while reading conf file"},
     "Error while reading conf file",
     1,
     {"c1"},
     {"old-set"}},
    {"properties_type_in_other_case",
     "[c1]\ntype=cert\n[c2]\ntype=CA\n",
     "",
     {"Invalid type: CA", "Error while reading conf file"},
     "Error while reading conf file",
     1,
     {"c1"},
     {"old-set"}},
    {"set_file_not_loaded",
     kProperties,
     "[s1]\npath=a/b/c/0\ngarbage\n",
     {"Failed to open file '{sets}', 1 Key file contains line “garbage” which is not a key-value "
      "pair, group, or comment"},
     "Failed to open file '{sets}', 1 Key file contains line “garbage” which is not a key-value "
     "pair, group, or comment",
     1,
     {"c1"},
     {}},
    {"set_file_empty",
     kProperties,
     "",
     {"Failed to open file '{sets}', 1 File is empty"},
     "Failed to open file '{sets}', 1 File is empty",
     1,
     {"c1"},
     {}},
    {"set_file_missing",
     kProperties,
     nullptr,
     {"Failed to open file '{sets}', 4 No such file or directory"},
     "Failed to open file '{sets}', 4 No such file or directory",
     1,
     {"c1"},
     {}},
    {"path_not_readable",
     kProperties,
     "[s1]\npath=a/b/c/0\n[s2]\npath=a/b\\q/0\n[s3]\npath=a/b/c/2\n",
     {"Failed to read 'path' entry in '{sets}', 5 Key file contains key “path” which has a value "
      "that cannot be interpreted."},
     "Failed to read 'path' entry in '{sets}', 5 Key file contains key “path” which has a value "
     "that cannot be interpreted.",
     1,
     {"c1"},
     {"s1"}},
    {"list_not_readable",
     kProperties,
     "[s1]\npath=a/b/c/0\n[s2]\npath=a/b/c/1\nca=a1;\xff;\n[s3]\npath=a/b/c/2\n",
     {"Failed to read 'ca' entry in '{sets}', 0 Key file contains key “ca” with value "
      "“a1;\xEF\xBF\xBD;” which is not UTF-8",
      "Error decoding conf file"},
     "Error decoding conf file",
     1,
     {"c1"},
     {"s1", "s2"}},
    {"list_element_not_decoded",
     kProperties,
     kBadElement,
     {"Error decoding conf file"},
     "Error decoding conf file",
     1,
     {"c1"},
     {"s1", "s2"}},
    {"uid_not_readable",
     kProperties,
     "[s1]\npath=a/b/c/0\nuid=12abc\n[s2]\npath=a/b/c/1\n",
     {"Failed to read 'uid' entry in '{sets}', 5 Key file contains key “uid” in group “s1” which "
      "has a value that cannot be interpreted."},
     "Failed to read 'uid' entry in '{sets}', 5 Key file contains key “uid” in group “s1” which "
     "has a value that cannot be interpreted.",
     0,
     {"c1"},
     {"s1", "s2"}},
};

class LoadFailureTest : public RegistryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFailureTest, ReportsAndLeavesTheRegistryAsLoaded) {
  const FailureCase &c = GetParam();
  ASSERT_EQ(open("[old]\ntype=cert\n", "[old-set]\npath=x/client/y/0\n"), 0);
  // Drops whatever the first open logged, as the comparison below is exact.
  log.clear();
  if (c.set_file == nullptr) {
    // Passing nullptr to open only skips the writing, so the first open's set file would still be
    // there and would load.
    ASSERT_EQ(unlink(set_file_path().c_str()), 0);
  }
  // Armed only now because the first open needs the lock as well; the 1 counts calls from this
  // point.
  if (c.refuse_lock) cert_util_control_fail("cert_util_lock", 1);

  EXPECT_EQ(open(c.properties, c.set_file), c.result);
  expect_warnings(c.logged);
  EXPECT_EQ(recorded_code(), c.recorded ? 1 : 0);
  EXPECT_EQ(recorded_message(), c.recorded ? expand(c.recorded) : "");
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), c.cert_ids);
  EXPECT_EQ(sorted(cert_set_names()), c.sets);
}

// The names become part of the test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Failures, LoadFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A failing list leaves its set registered with the lists read so far; the
// lists after it, and the uid, are not read.
TEST_F(RegistryTest, FailedListKeepsWhatWasDecoded) {
  // Unlike %zz, %00 has valid hex digits, but it stands for a NUL byte, which would end a C string
  // early. The ca list therefore stops after a1, and a2 is dropped.
  EXPECT_EQ(
      open(kProperties, "[s1]\npath=a/b/c/0\ncert=c1;c2;\nca=a1;%00;a2;\ntrusted=t1;\nuid=9\n"), 1);
  const CertSet *set = cert_set_lookup("s1");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(list_of(set->cert), (Ids{"c1", "c2"}));
  EXPECT_EQ(list_of(set->ca), (Ids{"a1"}));
  // NULL, not an empty list: the load ended before it reached this key.
  EXPECT_EQ(list_of(set->trusted), std::nullopt);
  // The file says 9, so 0 shows that the entry was not read.
  EXPECT_EQ(set->uid, 0);
}

// An element that is a valid encoding but that the codec still refuses.
TEST_F(RegistryTest, CodecRefusalOfAnElementEndsTheLoad) {
  write_properties(kProperties);
  write_set_file("[s1]\npath=a/b/c/0\ntrusted=t1;t2;t3;\n");
  // The count includes the single group name in kProperties; another group there would move the
  // failure to an earlier element.
  keyfile_codec_control_fail("keyfile_decode_in_place", 3);  // c1, t1, then t2
  EXPECT_EQ(cert_set_init(0), 1);
  expect_warnings({"Error decoding conf file"});
  // The set is registered before its lists are decoded, so the lookup finds s1 even though the
  // load failed.
  EXPECT_EQ(list_of(cert_set_lookup("s1")->trusted), (Ids{"t1"}));
}

}  // namespace
}  // namespace registry_test
