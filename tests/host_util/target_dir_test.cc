// Target directories below the certificate root, walked without links.
#include <errno.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "as_user.h"
#include "host_fixture.h"
#include "platform/cert_util.h"
#include "posix_faults.h"
#include "vevaroderov_control.h"

namespace {

using testing_support::HostTest;

constexpr int kUid = 1234;
constexpr int kGid = 4321;

// Paths that leave the root or are no plain relative path.
const char *const kBadPaths[] = {"", "/abs", "../x", "a/../b", "a//b", "./a", "a/.", "a/"};

class TargetDirTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    posix_fault_reset();
  }
  void TearDown() override {
    posix_fault_reset();
    HostTest::TearDown();
  }

  std::string in_root(const std::string &rel) const { return cert_root() + rel; }
  static bool is_dir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static void expect_owner(const std::string &path, int uid, int gid) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(static_cast<int>(st.st_uid), uid) << path;
    EXPECT_EQ(static_cast<int>(st.st_gid), gid) << path;
  }
  static void expect_mode(const std::string &path, mode_t mode) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  // A directory outside the root, and a link to it planted at rel.
  std::string plant_link(const std::string &rel) const {
    std::string outside = base() + "/outside";
    EXPECT_EQ(g_mkdir_with_parents((outside + "/a").c_str(), 0755), 0);
    EXPECT_EQ(symlink(outside.c_str(), in_root(rel).c_str()), 0);
    return outside;
  }
};

// Only the last component is the owner's; what the call makes above it is
// the caller's, group 0, mode 0755 whatever the umask.
TEST_F(TargetDirTest, AddGivesOnlyTheLastComponentToTheOwner) {
  const int caller = static_cast<int>(geteuid());
  ASSERT_EQ(mkdir(in_root("event").c_str(), 0700), 0);
  ASSERT_EQ(chown(in_root("event").c_str(), caller, static_cast<gid_t>(getegid())), 0);
  EXPECT_EQ(cert_util_target_dir_exists("event/client/http"), 0);

  const mode_t umask_before = umask(077);
  ASSERT_EQ(cert_util_add_target_dir("event/client/http", kUid, kGid), 0);
  umask(umask_before);
  EXPECT_NE(cert_util_target_dir_exists("event/client/http"), 0);
  EXPECT_NE(cert_util_target_dir_exists("event/client"), 0);
  // Existing components are left alone.
  expect_owner(in_root("event"), caller, static_cast<int>(getegid()));
  expect_mode(in_root("event"), 0700);
  expect_owner(in_root("event/client"), caller, 0);
  expect_mode(in_root("event/client"), 0755);
  expect_owner(in_root("event/client/http"), kUid, kGid);
  expect_mode(in_root("event/client/http"), 0750);
  expect_owner(cert_root(), caller, static_cast<int>(getegid()));

  int uid = -1;
  int gid = -1;
  cert_util_target_dir_get_owner("event/client/http", &uid, &gid);
  EXPECT_EQ(uid, kUid);
  EXPECT_EQ(gid, kGid);

  // Adding what exists succeeds and changes nothing.
  EXPECT_EQ(cert_util_add_target_dir("event/client/http", 0, 0), 0);
  expect_owner(in_root("event/client/http"), kUid, kGid);
}

// A caller that is not root cannot give a directory to group 0: below a
// set-group-id root of its group (a registry made with 'certset init
// --group'), what it makes keeps that group and hands it down, and the call
// succeeds instead of failing on the chown.
TEST_F(TargetDirTest, CallerThatIsNotRootKeepsTheInheritedGroup) {
  if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kMember = 1241;
  ASSERT_EQ(chmod(base().c_str(), 0755), 0);
  ASSERT_EQ(chown(cert_root().c_str(), 0, kGid), 0);
  ASSERT_EQ(chmod(cert_root().c_str(), 02775), 0);
  EXPECT_EQ(testing_support::run_as(kMember, kGid,
                                    [] {
                                      return cert_util_add_target_dir("event/client/http",
                                                                      static_cast<int>(kMember), 0);
                                    }),
            0);
  for (const char *rel : {"event", "event/client"}) {
    expect_owner(in_root(rel), static_cast<int>(kMember), kGid);
    expect_mode(in_root(rel), 02755);
  }
  expect_owner(in_root("event/client/http"), static_cast<int>(kMember), kGid);
  expect_mode(in_root("event/client/http"), 02750);
  // Root still gives group 0, as before.
  ASSERT_EQ(cert_util_add_target_dir("web/server/https", kUid, 0), 0);
  expect_owner(in_root("web"), static_cast<int>(geteuid()), 0);
  expect_owner(in_root("web/server/https"), kUid, 0);
}

TEST_F(TargetDirTest, GetOwnerLeavesTheValuesAloneOnFailure) {
  ASSERT_EQ(cert_util_add_target_dir("f/a/s", kUid, kGid), 0);
  const char *const rels[] = {"f/a/missing", "/f/a/s", "f/../f/a/s"};
  for (const char *rel : rels) {
    int uid = -7;
    int gid = -8;
    cert_util_target_dir_get_owner(rel, &uid, &gid);
    EXPECT_EQ(uid, -7) << rel;
    EXPECT_EQ(gid, -8) << rel;
  }
  int uid = -7;
  int gid = -8;
  cert_util_control_fail("cert_util_target_dir_get_owner", 1);
  cert_util_target_dir_get_owner("f/a/s", &uid, &gid);
  EXPECT_EQ(uid, -7);
  EXPECT_EQ(gid, -8);
}

TEST_F(TargetDirTest, LinkedComponentIsNeverFollowed) {
  std::string outside = plant_link("f");
  EXPECT_EQ(cert_util_target_dir_exists("f"), 0);
  EXPECT_EQ(cert_util_target_dir_exists("f/a"), 0);
  EXPECT_NE(cert_util_add_target_dir("f/a/s", kUid, kGid), 0);
  EXPECT_FALSE(g_file_test((outside + "/a/s").c_str(), G_FILE_TEST_EXISTS));
  expect_owner(outside + "/a", 0, 0);

  // A link in last place is not a directory either.
  ASSERT_EQ(mkdir(in_root("g").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), in_root("g/a").c_str()), 0);
  EXPECT_EQ(cert_util_target_dir_exists("g/a"), 0);
  EXPECT_NE(cert_util_add_target_dir("g/a", kUid, kGid), 0);
}

// Without CAP_FOWNER a process may change the mode only of what it owns: the
// new directory's mode is set while the caller still owns it, and only then
// is it given away.
TEST_F(TargetDirTest, NewDirectoryForAnotherOwnerWithoutCapFowner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  const pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) _exit(2);
    data[CAP_FOWNER / 32].effective &= ~(1u << (CAP_FOWNER % 32));
    if (syscall(SYS_capset, &header, data) != 0) _exit(3);
    const mode_t saved = umask(077);
    const int result = cert_util_add_target_dir("event/client/http", kUid, kGid);
    umask(saved);
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_owner(in_root("event/client/http"), kUid, kGid);
  struct stat st;
  ASSERT_EQ(stat(in_root("event/client/http").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat(in_root("event").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A link at the root's own name that a set owner made is not followed by any
// walk, although the root's path ends with "/".
TEST_F(TargetDirTest, LinkedRootOfASetOwnerIsNeverFollowed) {
  const std::string outside = base() + "/outside";
  ASSERT_EQ(g_mkdir_with_parents((outside + "/f/a/s/0").c_str(), 0755), 0);
  std::string root = cert_root();
  root.pop_back();
  ASSERT_EQ(rmdir(root.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), root.c_str()), 0);
  ASSERT_EQ(lchown(root.c_str(), kUid, kGid), 0);

  EXPECT_EQ(cert_util_target_dir_exists("f/a/s"), 0);
  int uid = -7;
  cert_util_target_dir_get_owner("f/a/s", &uid, nullptr);
  EXPECT_EQ(uid, -7);
  EXPECT_NE(cert_util_add_target_dir("f/a/t", kUid, kGid), 0);
  EXPECT_NE(cert_util_add_target_dir("g", kUid, kGid), 0);
  EXPECT_NE(cert_util_rm_target_dir("f/a/s/0"), 0);
  EXPECT_TRUE(is_dir(outside + "/f/a/s/0"));
  EXPECT_FALSE(g_file_test((outside + "/f/a/t").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((outside + "/g").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(TargetDirTest, RefusesPathsThatAreNotPlainRelative) {
  ASSERT_EQ(mkdir(in_root("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(in_root("b").c_str(), 0755), 0);
  for (const char *rel : kBadPaths) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(cert_util_target_dir_exists(rel), 0);
    EXPECT_NE(cert_util_add_target_dir(rel, kUid, kGid), 0);
  }
  EXPECT_EQ(cert_util_target_dir_exists(nullptr), 0);
  EXPECT_NE(cert_util_add_target_dir(nullptr, kUid, kGid), 0);
  EXPECT_FALSE(g_file_test((base() + "/x").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test("/abs", G_FILE_TEST_EXISTS));
}

TEST_F(TargetDirTest, MissingRootIsNotCreated) {
  ASSERT_EQ(rmdir(cert_root().c_str()), 0);
  EXPECT_EQ(cert_util_target_dir_exists("f"), 0);
  EXPECT_NE(cert_util_add_target_dir("f/a/s", kUid, kGid), 0);
  EXPECT_FALSE(g_file_test(cert_root().c_str(), G_FILE_TEST_EXISTS));
}

// A failure part way leaves no directory behind that the call made.
TEST_F(TargetDirTest, FailedAddRemovesWhatItMade) {
  struct Case {
    const char *function;
    int nth;
  } cases[] = {{"mkdirat", 3}, {"fchown", 1}, {"fchown", 3}, {"openat", 4}};
  ASSERT_EQ(mkdir(in_root("keep").c_str(), 0755), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.nth));
    posix_fault_arm(c.function, c.nth, EIO);
    EXPECT_NE(cert_util_add_target_dir("keep/a/s/i", kUid, kGid), 0);
    posix_fault_reset();
    EXPECT_TRUE(is_dir(in_root("keep")));
    EXPECT_FALSE(g_file_test(in_root("keep/a").c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(TargetDirTest, ArmedFailuresHaveNoEffect) {
  cert_util_control_fail("cert_util_add_target_dir", 1);
  EXPECT_NE(cert_util_add_target_dir("f", kUid, kGid), 0);
  EXPECT_FALSE(g_file_test(in_root("f").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(cert_util_add_target_dir("f", kUid, kGid), 0);

  cert_util_control_fail("cert_util_target_dir_exists", 1);
  EXPECT_EQ(cert_util_target_dir_exists("f"), 0);
  EXPECT_NE(cert_util_target_dir_exists("f"), 0);
  EXPECT_EQ(cert_util_control_calls("cert_util_add_target_dir"), 2);
  EXPECT_EQ(cert_util_control_calls("cert_util_target_dir_exists"), 2);
}

}  // namespace
