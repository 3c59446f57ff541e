// Mode of the set file, set without following a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform/cert_util.h"
#include "vevaroderov_control.h"

namespace {

using testing_support::HostTest;

// Checks which paths cert_util_set_mode_by_name accepts, and that a refused call leaves the file's
// mode alone. mode_of reads the result with lstat, so a link would report its own mode and not its
// target's; it drops the file type bits and gives 0 when the path cannot be read.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileModeTest : public HostTest {};

TEST_F(FileModeTest, SetsTheModeOfARegularFile) {
  write_set_file("");
  // Starts from a known mode whatever the umask, so that 0660 can only come from the call under
  // test.
  ASSERT_EQ(chmod(set_file_path().c_str(), 0600), 0);
  EXPECT_EQ(cert_util_set_mode_by_name(set_file_path().c_str(), 0660), 0);
  EXPECT_EQ(mode_of(set_file_path()), 0660u);
}

TEST_F(FileModeTest, RefusesLinksDirectoriesMissingFilesAndArmedFailure) {
  std::string target = base() + "/target";
  testing_support::write_file(target, "");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), set_file_path().c_str()), 0);
  EXPECT_NE(cert_util_set_mode_by_name(set_file_path().c_str(), 0666), 0);
  // A chmod that followed the link would have left 0666 here.
  EXPECT_EQ(mode_of(target), 0600u);

  EXPECT_NE(cert_util_set_mode_by_name(cert_root().c_str(), 0700), 0);
  EXPECT_NE(cert_util_set_mode_by_name((base() + "/missing").c_str(), 0660), 0);
  EXPECT_NE(cert_util_set_mode_by_name(nullptr, 0660), 0);

  // The target is a regular file, so this refusal comes from the armed failure alone; the same
  // call then succeeds.
  cert_util_control_fail("cert_util_set_mode_by_name", 1);
  EXPECT_NE(cert_util_set_mode_by_name(target.c_str(), 0644), 0);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(cert_util_set_mode_by_name(target.c_str(), 0644), 0);
  EXPECT_EQ(mode_of(target), 0644u);
}

}  // namespace
