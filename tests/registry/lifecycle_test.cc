// Opening and closing the registry: the lock it holds, what a reopen keeps
// and what it rebuilds, and which error stays recorded.
#include <gtest/gtest.h>

#include "cert_util.h"
#include "key_file_refusals.h"
#include "registry_fixture.h"
#include "rozeduzari.h"
#include "vevaroderov_control.h"

namespace registry_test {
namespace {

constexpr char kProperties[] = "[c1]\ntype=cert\n[a1]\ntype=ca\n";
constexpr char kSets[] = "[s1]\npath=event/client/http/0\ncert=c1;\nuid=5\n";

class LifecycleTest : public RegistryTest {};

struct LockCase {
  const char *name;
  const char *properties;
  const char *set_file;
  int result;
  bool held;      // after the init, until cert_set_destroy
  bool complete;  // a commit may rewrite the set file
  bool refuse_lock = false;
  bool refuse_set_file = false;  // this init only
};

// Cases print as their names.
void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

const LockCase kLockCases[] = {
    {"loaded", kProperties, kSets, 0, true, true},
    {"uid_not_readable", kProperties, "[s1]\npath=a/b/c/0\nuid=x\n", 0, true, true},
    {"properties_file_not_loaded", "garbage\n", kSets, 1, true, false},
    {"bad_properties_group", "[c1]\ntype=cert\n[c2]\ntype=none\n", kSets, 1, true, false},
    {"set_file_not_loaded", kProperties, "garbage\n", 1, true, false},
    {"set_file_refused", kProperties, kSets, 1, true, false, false, true},
    {"bad_set_group", kProperties, "[s1]\npath=a/b/c/0\n[s2]\npath=a\\q\n", 1, true, false},
    {"lock_refused", kProperties, kSets, 1, false, false, true},
};

class LockTest : public LifecycleTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  int open_case() {
    const LockCase &c = GetParam();
    if (c.refuse_lock) cert_util_control_fail("cert_util_lock", 1);
    if (c.refuse_set_file) refuse_key_file_load(set_file_path(), 4, "No such file or directory");
    const int result = open(c.properties, c.set_file);
    clear_key_file_refusals();
    return result;
  }
};

TEST_P(LockTest, InitHoldsTheLockUntilDestroy) {
  const LockCase &c = GetParam();
  EXPECT_EQ(open_case(), c.result);
  EXPECT_EQ(another_process_gets_lock(), !c.held);
  cert_set_destroy();
  EXPECT_TRUE(another_process_gets_lock());
}

// A load that stopped early must never let a commit replace the set file by
// the part it read, nor by what an earlier load left.
TEST_P(LockTest, OnlyACompleteLoadAllowsACommit) {
  const LockCase &c = GetParam();
  ASSERT_EQ(open(kProperties, "[old]\npath=a/b/c/9\n"), 0);
  EXPECT_EQ(open_case(), c.result);
  const std::string before = read_set_file();
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), c.complete ? 0 : 1);
  if (!c.complete) {
    EXPECT_EQ(read_set_file(), before);
  }
  cert_set_destroy();
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, LockTest, ::testing::ValuesIn(kLockCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, RefusedLockOnReopenKeepsTheOpenRegistry) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  CertSet *before = cert_set_lookup("s1");
  write_properties("[other]\ntype=cert\n");
  write_set_file("");
  cert_util_control_fail("cert_util_lock", 1);

  EXPECT_EQ(cert_set_init_server(7), 1);
  expect_warnings({});
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_EQ(cert_set_lookup("s1"), before);
  EXPECT_STREQ(before->path, "event/client/http/0");
  EXPECT_EQ(cert_set_is_cert("c1"), 1);
  EXPECT_EQ(cert_set_is_cert("other"), 0);
  EXPECT_FALSE(another_process_gets_lock());
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1) << "a failed init leaves no commit";
}

// A destroy must not pass the handle it released once more: by then the same
// descriptor may hold a lock that someone else in the process took.
TEST_F(LifecycleTest, SecondDestroyLeavesALaterLockAlone) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  int registry_handle = -1;
  ASSERT_EQ(cert_util_lock(&registry_handle, cert_util_get_cert_set_conf_full()), 0);
  cert_set_destroy();

  int own_handle = -1;
  ASSERT_EQ(cert_util_lock(&own_handle, cert_util_get_cert_set_conf_full()), 0);
  EXPECT_EQ(own_handle, registry_handle) << "the descriptor was not reused; the test proves less";
  cert_set_destroy();
  EXPECT_FALSE(another_process_gets_lock());
  cert_util_unlock(own_handle);
  EXPECT_TRUE(another_process_gets_lock());
}

TEST_F(LifecycleTest, ReopenRebuildsFromTheFilesAsTheyAreNow) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  write_properties("[c2]\ntype=cert\n[t2]\ntype=trusted\n");
  write_set_file("[s2]\npath=web/server/https/0\n[s3]\npath=web/server/https/1\n");

  ASSERT_EQ(cert_set_init_server(7), 0);
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), (Ids{"c2"}));
  EXPECT_EQ(cert_set_is_ca("a1"), 0);
  EXPECT_EQ(cert_set_is_trusted("t2"), 1);
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s2", "s3"}));
  EXPECT_EQ(cert_set_lookup("s1"), nullptr);
  expect_warnings({});

  // And back to a client: the same files give the same registry.
  ASSERT_EQ(cert_set_init(1), 0);
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s2", "s3"}));
}

// A reopen whose set file does not load still takes the new mode: a set made
// afterwards is owned by the server's uid.
TEST_F(LifecycleTest, SetFileFailureStillStoresTheNewMode) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  write_set_file("garbage\n");
  EXPECT_EQ(cert_set_init_server(4242), 1);
  CertSet *set = cert_set_init_set("new", "event", "server", "http");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(cert_set_get_uid(set), 4242);
}

TEST_F(LifecycleTest, FirstRecordedErrorStays) {
  // Within one load: the uid report comes first, the set file fails later.
  EXPECT_EQ(open(kProperties, "[s1]\npath=a/b/c/0\nuid=abc\n[s2]\npath=a/b/c/1\ncert=%zz;\n"), 1);
  const std::string first = expand(
      "Failed to read 'uid' entry in '{sets}', 5 Key file contains key “uid” in group "
      "“s1” which has a value that cannot be interpreted.");
  expect_warnings({first, "Error decoding conf file"});
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), first);

  // And across loads.
  log.clear();
  EXPECT_EQ(open("garbage\n", nullptr), 1);
  EXPECT_EQ(log.messages().back(), "Error while reading conf file");
  EXPECT_EQ(recorded_message(), first);
}

}  // namespace
}  // namespace registry_test
