// Removal of a set directory, which must stay below the root and never
// follow a link.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform/cert_util.h"
#include "vevaroderov_control.h"

namespace {

using testing_support::HostTest;
using testing_support::write_file;

// Runs cert_util_rm_target_dir on real directories and judges it by its return value and by what
// is left on disk. SetUp puts a file in a directory beside the root, and tests try to reach it by
// a link, by ".." or by an absolute path; if it is gone, the removal left the root. The existence
// check uses lstat, so a link counts as itself, whatever its target.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class RemoveDirTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    outside_ = base() + "/outside";
    ASSERT_EQ(g_mkdir_with_parents((outside_ + "/0").c_str(), 0755), 0);
    write_file(outside_ + "/0/keep", "");
  }
  // cert_root() ends with "/", so rel is joined without one.
  std::string in_root(const std::string &rel) const { return cert_root() + rel; }
  void make_dir(const std::string &rel) const {
    ASSERT_EQ(g_mkdir_with_parents(in_root(rel).c_str(), 0755), 0);
  }
  void link_outside(const std::string &rel) const {
    ASSERT_EQ(symlink(outside_.c_str(), in_root(rel).c_str()), 0);
  }
  const std::string &outside() const { return outside_; }

 private:
  std::string outside_;
};

TEST_F(RemoveDirTest, RemovesTheSetDirectoryWithWhatItHoldsButNoLinkTarget) {
  make_dir("event/client/http/0/sub/deeper");
  make_dir("event/client/http/1");
  write_file(in_root("event/client/http/0/id1"), "");
  write_file(in_root("event/client/http/0/sub/deeper/id2"), "");
  // Following this link would delete outside/0/keep, which is checked below.
  link_outside("event/client/http/0/sub/link");

  EXPECT_EQ(cert_util_rm_target_dir("event/client/http/0"), 0);
  EXPECT_FALSE(exists(in_root("event/client/http/0")));
  EXPECT_TRUE(exists(in_root("event/client/http/1")));
  EXPECT_TRUE(exists(outside() + "/0/keep"));

  EXPECT_NE(cert_util_rm_target_dir("event/client/http/0"), 0) << "already gone";
}

TEST_F(RemoveDirTest, RefusesPathsThatLeaveTheRoot) {
  make_dir("a/b");
  make_dir("b");
  const std::string absolute = outside() + "/0";
  // "a/../b" would resolve to b and "a//b" to a/b, both present, so these refusals come from the
  // form of the path, not from a missing target.
  const char *const paths[] = {"../outside/0", "../outside",     "a/../b", "./b",   "a//b",
                               "a/b/",         absolute.c_str(), "",       "a/b/.", "a/b/.."};
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    EXPECT_NE(cert_util_rm_target_dir(path), 0);
  }
  EXPECT_NE(cert_util_rm_target_dir(nullptr), 0);
  EXPECT_TRUE(exists(in_root("a/b")));
  EXPECT_TRUE(exists(in_root("b")));
  EXPECT_TRUE(exists(outside() + "/0/keep"));
}

TEST_F(RemoveDirTest, RefusesALinkOnTheWayOrInLastPlace) {
  make_dir("f");
  link_outside("f/a");
  EXPECT_NE(cert_util_rm_target_dir("f/a/0"), 0);
  // With the link in last place, neither the link nor its target may go.
  EXPECT_NE(cert_util_rm_target_dir("f/a"), 0);
  EXPECT_TRUE(exists(in_root("f/a")));
  EXPECT_TRUE(exists(outside() + "/0/keep"));
}

TEST_F(RemoveDirTest, ArmedFailureRemovesNothing) {
  make_dir("f/a/s/0");
  // Only the first call fails; the second removes the directory, and both are counted.
  cert_util_control_fail("cert_util_rm_target_dir", 1);
  EXPECT_NE(cert_util_rm_target_dir("f/a/s/0"), 0);
  EXPECT_TRUE(exists(in_root("f/a/s/0")));
  EXPECT_EQ(cert_util_rm_target_dir("f/a/s/0"), 0);
  EXPECT_EQ(cert_util_control_calls("cert_util_rm_target_dir"), 2);
}

}  // namespace
