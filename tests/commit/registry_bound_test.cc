// The loader's bound on a set file (512 MiB) at the save: a set file of
// exactly the bound loads, and a save that would write one over it fails and
// leaves the file as it was, so that a registry that loads stays loadable.
// Each load and save of such a file takes seconds and a few GiB: this
// program is kept out of the emulator and valgrind runs (its labels).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "commit_fixture.h"

namespace commit_test {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

constexpr size_t kBound = size_t{512} << 20;

TEST_F(CommitTest, SaveOverTheLoadersBoundFailsAndLeavesTheFile) {
  if (sizeof(void *) < 8) GTEST_SKIP() << "a 512 MiB file needs a 64-bit address space";
  open_client();
  // The file as a save writes it, then led by a comment (which saves keep)
  // that makes it exactly as large as the bound.
  ASSERT_EQ(commit(nullptr, nullptr), 0);
  const std::string saved = testing_support::read_file(set_file_path());
  testing_support::write_file(set_file_path(),
                              "#" + std::string(kBound - saved.size() - 2, 'x') + "\n" + saved);
  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0) << recorded_message();

  CertSet *web = cert_set_lookup("web");
  ASSERT_NE(web, nullptr);
  OwnedSet before(cert_set_copy_set(web));
  const char *cert[] = {"c1", "c2", "c3", nullptr};
  ASSERT_EQ(cert_set_insert_cert(web, const_cast<char **>(cert)), 0);
  log.clear();
  EXPECT_EQ(commit(before.get(), web), 1);
  EXPECT_EQ(recorded_code(), 1);
  const std::string expected = "Set file '" + set_file_path() + "' not written: it would hold " +
                               std::to_string(kBound + 3) + " bytes, more than " +
                               std::to_string(kBound) + ", the most that a registry file may hold";
  EXPECT_EQ(recorded_message(), expected);
  struct stat st;
  ASSERT_EQ(stat(set_file_path().c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kBound);
  // Still a registry that loads, as before the commit.
  cert_set_destroy();
  EXPECT_EQ(cert_set_init(0), 0) << recorded_message();
}

}  // namespace
}  // namespace commit_test
