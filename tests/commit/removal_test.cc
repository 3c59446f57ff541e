// Taking sets away: out of the registry only (cert_set_remove_set), or for
// good by the certificate service (cert_set_exit_flexible_set).
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commit_fixture.h"
#include "posix_faults.h"
#include "vedevizevuZ_control.h"
#include "vevaroderov_control.h"

namespace commit_test {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

// Covers a name in neither file nor registry, one that differs from a known name only in case, and
// a known name once the registry has been destroyed. All three return NULL with code 13.
TEST_F(CommitTest, RemoveSetOfAnUnknownName) {
  struct {
    bool open;
    const char *name;
    const char *message;
  } const cases[] = {
      {true, "nope", "Failed to lookup certificate set: 'nope'"},
      {true, "WEB", "Failed to lookup certificate set: 'WEB'"},
      {false, "web", "Failed to lookup certificate set: 'web'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    if (c.open)
      open_client();
    else
      cert_set_destroy();
    // Clears what the previous case, or the opening and closing above, left behind, so each case
    // is judged on its own message.
    log.clear();
    cert_util_control_clear_error();
    EXPECT_EQ(cert_set_remove_set(c.name), nullptr);
    EXPECT_TRUE(log.warnings_are({c.message}));
    EXPECT_EQ(recorded_code(), 13);
    EXPECT_EQ(recorded_message(), c.message);
  }
}

// The record comes back detached and emptied; the file keeps the set until
// the next commit.
TEST_F(CommitTest, RemoveSetHandsBackTheDetachedRecord) {
  open_client();
  CertSet *removed = cert_set_remove_set("web");
  ASSERT_NE(removed, nullptr);
  EXPECT_STREQ(removed->name, "web");
  EXPECT_STREQ(removed->path, kWebPath);
  EXPECT_EQ(removed->uid, 7);
  EXPECT_EQ(removed->cert, nullptr);
  EXPECT_EQ(removed->ca, nullptr);
  EXPECT_EQ(removed->trusted, nullptr);
  // Once detached, the record belongs to the caller, who must destroy it.
  cert_set_destroy_set(removed);

  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_EQ(cert_set_size(), 1u);
  // Removal alone makes no request, so nothing is disabled, and the file still matches its first
  // text byte for byte.
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 0);
  EXPECT_EQ(read_set_file(), kSetFile);

  // With both records NULL there is nothing to queue, yet the commit still rewrites the file from
  // the registry, which now holds only "mail".
  ASSERT_EQ(commit(nullptr, nullptr), 0);
  EXPECT_FALSE(set_file_has_group("web"));
  EXPECT_TRUE(set_file_has_group("mail"));
  EXPECT_TRUE(log.warnings_are({}));
}

class ExitFlexibleSetTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    dir_ = cert_root() + kWebPath;
    ASSERT_EQ(g_mkdir_with_parents(dir_.c_str(), 0755), 0);
    // An entry inside means that deleting the set has to clear a directory that is not empty.
    testing_support::write_file(dir_ + "/c1", "");
  }
  bool dir_exists() const { return g_file_test(dir_.c_str(), G_FILE_TEST_IS_DIR); }
  std::string dir_;
};

TEST_F(ExitFlexibleSetTest, RefusedWithoutASetOrOutsideServerMode) {
  open_client();
  CertSet *web = cert_set_lookup("web");
  CertSet *none = nullptr;
  struct {
    const char *name;
    CertSet **ref;
  } const cases[] = {{"NULL reference", nullptr}, {"NULL set", &none}, {"client mode", &web}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    cert_util_control_clear_error();
    // Remembers the caller's pointer, if there is one, to show that a refusal does not clear it.
    CertSet *const held = c.ref ? *c.ref : nullptr;
    EXPECT_EQ(cert_set_exit_flexible_set(c.ref), 1);
    if (c.ref) {
      EXPECT_EQ(*c.ref, held);
    }
    EXPECT_TRUE(log.warnings_are({"Cannot destroy cert set"}));
    EXPECT_EQ(recorded_code(), 13);
  }
  // Checked after all three cases: the registered record, its directory and the file are
  // untouched, and no request was begun.
  EXPECT_EQ(cert_set_lookup("web"), web);
  EXPECT_TRUE(dir_exists());
  EXPECT_EQ(cert_util_control_calls("cert_util_rm_target_dir"), 0);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 0);
  EXPECT_EQ(read_set_file(), kSetFile);
}

TEST_F(ExitFlexibleSetTest, DeletesTheSetForGood) {
  open_server();
  CertSet *web = cert_set_lookup("web");
  ASSERT_NE(web, nullptr);

  // Takes the address of the pointer and sets it to NULL on success. The record has left the
  // registry by then, so other pointers to it must not be used.
  EXPECT_EQ(cert_set_exit_flexible_set(&web), 0);

  EXPECT_EQ(web, nullptr);
  // Server mode applies the removal directly, cert ids before ca ids, and the service is sent
  // nothing.
  EXPECT_EQ(applied(), (std::vector<Op>{disable("c1", kWebPath), disable("c2", kWebPath),
                                        disable("a1", kWebPath)}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(cert_util_control_calls("cert_util_rm_target_dir"), 1);
  EXPECT_FALSE(dir_exists());
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_FALSE(set_file_has_group("web"));
  EXPECT_TRUE(set_file_has_group("mail"));
  EXPECT_TRUE(log.warnings_are({}));
  EXPECT_EQ(recorded_code(), 0);
}

// Neither a directory that will not go nor a set file that cannot be written
// stops the deletion.
TEST_F(ExitFlexibleSetTest, GoesOnPastDirectoryAndFileFailures) {
  open_server();
  cert_util_control_fail("cert_util_rm_target_dir", 1);
  // The failed rename keeps the new contents from replacing the old set file.
  posix_fault_arm("rename", 1, EACCES);
  CertSet *web = cert_set_lookup("web");

  EXPECT_EQ(cert_set_exit_flexible_set(&web), 0);

  EXPECT_EQ(web, nullptr);
  // c1, c2 and a1 are still disabled, although both later steps fail.
  EXPECT_EQ(applied().size(), 3u);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  // Registry and file now disagree: "web" is gone from memory but still in the file. The call
  // returned 0, so only the recorded error tells of it.
  EXPECT_EQ(read_set_file(), kSetFile);
  EXPECT_EQ(recorded_code(), 1);
  // rfind with position 0 matches only at the start, which leaves the system's own error text
  // after the prefix open.
  EXPECT_EQ(recorded_message().rfind("Failed to write file '" + set_file_path() + "', ", 0), 0u)
      << recorded_message();
}

TEST_F(ExitFlexibleSetTest, SetWithoutPathIsDeletedWithoutADirectory) {
  open_server();
  // Stands in as the old record of the replacement and shares only its name with the registered
  // one; the test keeps owning it.
  OwnedSet same_name = make_set("web", kWebPath, kNull, kNull, kNull);
  // Released because the registry takes this record over, as the lookup below shows by returning
  // the same pointer.
  CertSet *pathless = make_set("web", nullptr, {"c1"}, kNull, kNull).release();
  cert_set_replace_set(same_name.get(), pathless);
  ASSERT_EQ(cert_set_lookup("web"), pathless);

  EXPECT_EQ(cert_set_exit_flexible_set(&pathless), 0);

  EXPECT_EQ(pathless, nullptr);
  // The missing path is only warned about: no error is recorded, and the directory step is
  // skipped, so the directory made in SetUp stays.
  EXPECT_TRUE(log.warnings_are({"Unexpected NULL field for path in cert set, continuing delete"}));
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_EQ(cert_util_control_calls("cert_util_rm_target_dir"), 0);
  EXPECT_TRUE(dir_exists());
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_FALSE(set_file_has_group("web"));
}

}  // namespace
}  // namespace commit_test
