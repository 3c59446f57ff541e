// What a save writes: one group per registered set with its keys in order,
// NULL lists left out and empty ones kept, ids encoded, mode and owner, and a
// file that loads back to the same registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "commit_fixture.h"

namespace commit_test {
namespace {

// Saves a registry with an empty commit and compares the file, or what it loads back to, with what
// went in. A commit of two NULL records changes no set, so the groups it writes come from the
// registry as it stands. The reload tests take a snapshot before the save, then call
// cert_set_destroy() and cert_set_init(0), so the second snapshot comes from the file. The set
// file and the owner variables have to be in place before open_client().
constexpr const char kTopComment[] = "# sets of this machine\n";

// Puts set into the registry in place of every registered set.
void register_only(OwnedSet set) {
  char **names = cert_set_names();
  for (char **name = names; *name != nullptr; ++name)
    cert_set_replace_set(cert_set_lookup(*name), nullptr);
  g_strfreev(names);
  // The old record only names the set to put in place: it is a bare one, registered nowhere, and
  // is freed on return. release() hands set itself over to the registry, so it must not be freed
  // here.
  OwnedSet same_name = make_set(set->name, set->path, kNull, kNull, kNull);
  cert_set_replace_set(same_name.get(), set.release());
}

struct LayoutCase {
  const char *name;
  Ids cert, ca, trusted;
  int uid;
  const char *group;  // the group as written
};

void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

// Ids are percent-encoded byte by byte, which keeps a ';' inside an id apart from the list
// separator: x;y becomes x%3By, and the two UTF-8 bytes c3 bc become %C3%BC.
const LayoutCase kLayouts[] = {
    {"no lists: path and uid only", kNull, kNull, kNull, 3,
     "[s]\npath=event/server/http/0\nuid=3\n"},
    {"empty lists keep their keys", kEmpty, kNull, kEmpty, 0,
     "[s]\npath=event/server/http/0\ncert=\ntrusted=\nuid=0\n"},
    {"every kind, in order",
     {"c1", "c2"},
     {"a1"},
     {"t1"},
     -4,
     "[s]\npath=event/server/http/0\ncert=c1;c2;\nca=a1;\ntrusted=t1;\nuid=-4\n"},
    {"ids are stored encoded",
     {"x;y", "a\\b"},
     {"\xc3\xbc"},
     {"sp ace"},
     1,
     "[s]\npath=event/server/http/0\ncert=x%3By;a%5Cb;\nca=%C3%BC;\ntrusted=sp%20ace;\nuid=1\n"},
};

class LayoutTest : public CommitTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, WritesTheGroupAndReadsItBack) {
  const LayoutCase &c = GetParam();
  open_client();
  register_only(make_set("s", "event/server/http/0", c.cert, c.ca, c.trusted, c.uid));
  // NULL shows as "-" here, so a NULL list that came back as an empty one would make the two
  // snapshots differ.
  const auto registry = registry_snapshot();

  ASSERT_EQ(commit(nullptr, nullptr), 0);
  // The top comment stands outside every group and stays.
  EXPECT_EQ(read_set_file(), std::string(kTopComment) + "\n" + c.group);

  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0);
  EXPECT_EQ(registry_snapshot(), registry);
  EXPECT_TRUE(log.warnings_are({}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(CommitTest, ReloadGivesTheSameRegistry) {
  // The repeats group has its keys in another order than a save writes, and c2 twice, which must
  // survive the round trip.
  write_set_file(std::string(kSetFile) +
                 "\n[empty]\npath=event/server/ftp/0\ncert=\nca=\ntrusted=\n"
                 "\n[repeats]\nuid=2\ncert=c2;c2;c1;\npath=event/server/ftp/1\n"
                 // A group name that is not UTF-8 loads, so it must save too.
                 "\n[caf\xe9]\npath=event/server/ftp/2\n");
  open_client();
  const auto registry = registry_snapshot();
  // web and mail plus the three groups added above. A group refused at the first load would be
  // absent from both snapshots, and comparing them would not show it.
  ASSERT_EQ(registry.size(), 5u);
  ASSERT_EQ(commit(nullptr, nullptr), 0);
  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0);
  EXPECT_EQ(registry_snapshot(), registry);
}

TEST_F(CommitTest, EmptyRegistryWritesNoGroup) {
  open_client();
  // Removal hands the record to the caller, who destroys it below.
  CertSet *web = cert_set_remove_set("web");
  CertSet *mail = cert_set_remove_set("mail");
  ASSERT_TRUE(web && mail);
  cert_set_destroy_set(web);
  cert_set_destroy_set(mail);
  ASSERT_EQ(commit(nullptr, nullptr), 0);
  EXPECT_EQ(read_set_file(), kTopComment);
}

struct OwnerCase {
  const char *name;
  bool root_only;       // chown to another user needs privilege
  bool writer_is_root;  // VEVARODEROV_UID_ROOT names the test's own uid
  uid_t wsd;
  gid_t cert_group;  // 0: the test's own group
  bool owner_is_wsd;
};

void PrintTo(const OwnerCase &c, std::ostream *out) { *out << c.name; }

const OwnerCase kOwners[] = {
    {"root writes: the service's user owns it", true, true, 4242, 4343, true},
    {"another user writes: it keeps the file", false, false, 4242, 0, false},
};

class OwnerTest : public CommitTest, public ::testing::WithParamInterface<OwnerCase> {
 protected:
  // The variables belong to the whole process, so they are cleared here for the tests that follow,
  // also after a skip.
  void TearDown() override {
    unsetenv("VEVARODEROV_UID_ROOT");
    unsetenv("VEVARODEROV_UID_WSD");
    unsetenv("VEVARODEROV_GID_CERT");
    CommitTest::TearDown();
  }
};

TEST_P(OwnerTest, ModeAndOwnerOfTheWrittenFile) {
  const OwnerCase &c = GetParam();
  if (c.root_only && geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  const uid_t self = getuid();
  const gid_t group = c.cert_group ? c.cert_group : getgid();
  // With self + 1 as root's uid, the test's own user counts as an ordinary writer, even when it
  // really is root.
  setenv("VEVARODEROV_UID_ROOT", std::to_string(c.writer_is_root ? self : self + 1).c_str(), 1);
  setenv("VEVARODEROV_UID_WSD", std::to_string(c.wsd).c_str(), 1);
  setenv("VEVARODEROV_GID_CERT", std::to_string(group).c_str(), 1);
  // Starts from a mode other than the expected one, so that 0644 can only come from the save.
  ASSERT_EQ(chmod(set_file_path().c_str(), 0600), 0);
  open_client();

  ASSERT_EQ(commit(nullptr, nullptr), 0);

  struct stat st;
  ASSERT_EQ(stat(set_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, c.owner_is_wsd ? c.wsd : self);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_TRUE(log.warnings_are({}));
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerTest, ::testing::ValuesIn(kOwners),
                         [](const ::testing::TestParamInfo<OwnerCase> &info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace commit_test
