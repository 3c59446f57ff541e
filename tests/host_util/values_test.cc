// Locations, ids, kind names, the error record, name rules and the string
// array release.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "cert_util_error.h"
#include "host_fixture.h"
#include "platform/cert_util.h"
#include "scoped_env.h"
#include "vevaroderov_control.h"

namespace {

using testing_support::HostTest;

// Calls the small cert_util functions directly and compares their results with fixed values or
// with the fixture's paths. ScopedEnv changes the environment inside a block or loop pass, which
// works because locations and ids follow the variables at each call. The error record and the
// armed failures last from one call to the next, so the order of the steps in those tests matters.
// Ids, kind names and the array release need no fixture and use plain TEST.
class ValuesTest : public HostTest {};

TEST_F(ValuesTest, LocationsFollowTheBaseAtEachCall) {
  EXPECT_EQ(cert_util_get_cert_set_conf_full(), set_file_path());
  EXPECT_EQ(cert_util_get_properties_conf_full(), properties_path());
  EXPECT_EQ(cert_util_get_cert_root_path(), cert_root());

  const char *earlier = cert_util_get_cert_set_conf_full();
  // A copy of the text, to show at the end whether the calls under other bases changed what the
  // earlier pointer refers to.
  std::string earlier_text = earlier;
  {
    ScopedEnv moved("VEVARODEROV_BASE", "/elsewhere/base");
    EXPECT_STREQ(cert_util_get_cert_set_conf_full(), "/elsewhere/base/cert_set.conf");
    EXPECT_STREQ(cert_util_get_cert_root_path(), "/elsewhere/base/certs/");
  }
  {
    // Without the variable the base falls back to /var/lib/vevaroderov.
    ScopedEnv unset("VEVARODEROV_BASE", nullptr);
    EXPECT_STREQ(cert_util_get_properties_conf_full(), "/var/lib/vevaroderov/properties.conf");
  }
  // A string handed out earlier stays valid and unchanged.
  EXPECT_EQ(earlier, earlier_text);
}

TEST(IdsTest, ComeFromTheVariablesWithZeroForBadValues) {
  struct Case {
    const char *value;
    // A value counts only as a whole: "12x" gives 0, not 12. 4294967295 is (uid_t)-1, which chown
    // takes as "leave unchanged", so it is no usable id.
    unsigned expected;
  } cases[] = {{nullptr, 0}, {"1000", 1000}, {"0", 0},          {"abc", 0},
               {"-1", 0},    {"12x", 0},     {"4294967295", 0}, {"", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv root("VEVARODEROV_UID_ROOT", c.value);
    ScopedEnv wsd("VEVARODEROV_UID_WSD", c.value);
    ScopedEnv cert("VEVARODEROV_GID_CERT", c.value);
    EXPECT_EQ(cert_util_uid_root(), c.expected);
    EXPECT_EQ(cert_util_uid_wsd(), c.expected);
    EXPECT_EQ(cert_util_gid_cert(), c.expected);
  }
  // Three different values show that each function reads its own variable, which the equal values
  // in the loop cannot.
  ScopedEnv root("VEVARODEROV_UID_ROOT", "7");
  ScopedEnv wsd("VEVARODEROV_UID_WSD", "8");
  ScopedEnv cert("VEVARODEROV_GID_CERT", "9");
  EXPECT_EQ(cert_util_uid_root(), 7u);
  EXPECT_EQ(cert_util_uid_wsd(), 8u);
  EXPECT_EQ(cert_util_gid_cert(), 9u);
}

TEST(KindNamesTest, AreTheThreeKinds) {
  EXPECT_STREQ(cert_util_type_cert(), "cert");
  EXPECT_STREQ(cert_util_type_ca(), "ca");
  EXPECT_STREQ(cert_util_type_trusted(), "trusted");
}

TEST_F(ValuesTest, ErrorRecordKeepsWhatItIsGiven) {
  EXPECT_EQ(cert_util_error_code(), 0);
  EXPECT_STREQ(cert_util_error_msg(), "");

  cert_util_error_code_msg(13, "first");
  EXPECT_EQ(cert_util_error_code(), 13);
  EXPECT_STREQ(cert_util_error_msg(), "first");

  // Keeping the first error is the caller's rule: a second record replaces it.
  std::string long_text(300, 'x');
  // Index 254 is the last byte kept of the 300, so the "y" must end the stored text; a cut one
  // byte shorter would lose it.
  long_text[254] = 'y';
  cert_util_error_code_msg(14, long_text.c_str());
  EXPECT_EQ(cert_util_error_code(), 14);
  EXPECT_EQ(cert_util_error_msg(), long_text.substr(0, 255));

  // A null message still stores the code and leaves an empty text.
  cert_util_error_code_msg(1, nullptr);
  EXPECT_EQ(cert_util_error_code(), 1);
  EXPECT_STREQ(cert_util_error_msg(), "");

  cert_util_error_code_msg(1, "again");
  cert_util_control_clear_error();
  EXPECT_EQ(cert_util_error_code(), 0);
  EXPECT_STREQ(cert_util_error_msg(), "");

  cert_util_error_code_msg(1, "again");
  // The full reset clears the error record too, not just the armed failures and counts.
  cert_util_control_reset();
  EXPECT_EQ(cert_util_error_code(), 0);
}

TEST_F(ValuesTest, PortableFileNames) {
  struct Case {
    const char *name;
    bool portable;
  } cases[] = {{nullptr, false}, {"", false},        {".", false},           {"..", false},
               {"a/b", false},   {"a b", false},     {"caf\xc3\xa9", false}, {"a:b", false},
               {"...", true},    {"ok-1.2_x", true}, {".hidden", true},      {"-", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(cert_util_is_posix_portable_filename(c.name) != 0, c.portable);
  }
}

TEST_F(ValuesTest, ArmedFailureFailsTheChosenCallOnce) {
  // The second call is chosen: calls one and three succeed. This function fails by returning 0,
  // the same as its answer for a bad name.
  cert_util_control_fail("cert_util_is_posix_portable_filename", 2);
  EXPECT_NE(cert_util_is_posix_portable_filename("ok"), 0);
  EXPECT_EQ(cert_util_is_posix_portable_filename("ok"), 0);
  EXPECT_NE(cert_util_is_posix_portable_filename("ok"), 0);
  EXPECT_EQ(cert_util_control_calls("cert_util_is_posix_portable_filename"), 3);

  // With -1 every call fails until 0 disarms it.
  cert_util_control_fail("cert_util_is_posix_portable_filename", -1);
  EXPECT_EQ(cert_util_is_posix_portable_filename("ok"), 0);
  EXPECT_EQ(cert_util_is_posix_portable_filename("ok"), 0);
  cert_util_control_fail("cert_util_is_posix_portable_filename", 0);
  EXPECT_NE(cert_util_is_posix_portable_filename("ok"), 0);

  cert_util_control_reset();
  EXPECT_EQ(cert_util_control_calls("cert_util_is_posix_portable_filename"), 0);
}

TEST(PtrArrayTest, DestroyFreesStringsAndAllowsNull) {
  EXPECT_EQ(cert_util_ptr_array_destroy(nullptr), nullptr);
  EXPECT_EQ(cert_util_ptr_array_destroy(g_ptr_array_new()), nullptr);

  // Made without an element free function, so the destroy has to free the strings itself.
  GPtrArray *array = g_ptr_array_new();
  g_ptr_array_add(array, g_strdup("one"));
  // A null in the middle must not end the release early, or "three" would leak.
  g_ptr_array_add(array, nullptr);
  g_ptr_array_add(array, g_strdup("three"));
  g_ptr_array_add(array, nullptr);
  // Leak checkers see whether the strings went with the array.
  EXPECT_EQ(cert_util_ptr_array_destroy(array), nullptr);
}

}  // namespace
