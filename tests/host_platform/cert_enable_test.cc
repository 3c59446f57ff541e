// Enabling puts an entry for the encoded id into the set's directory below the
// certificate root; nothing outside the root is ever touched.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "host_fixture.h"
#include "platform/cert_enable.h"
#include "roruruv_control.h"

namespace {

// Calls cert_enable and cert_disable on a scratch certificate root and then inspects the disk with
// lstat, so that a return value is checked against what really happened. The fixture builds the
// set directory below the root and a similar tree beside it, where a call that followed a link
// would leave traces. The last tests use the control functions, which arm failures, count calls
// and keep a log; that state outlives a single call, so it is reset where a fresh count is needed.
constexpr char kPath[] = "event/client/http/0";

class CertEnable : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // cert_root() already ends in a slash, and set_dir_ gets one too, so entry names are appended
    // directly.
    set_dir_ = cert_root() + kPath + "/";
    ASSERT_EQ(g_mkdir_with_parents(set_dir_.c_str(), 0755), 0);
    outside_ = base() + "/outside/";
    // The tail client/http/0 matches the part of kPath after "event", so a path through a link to
    // outside_ would find a real directory.
    ASSERT_EQ(g_mkdir_with_parents((outside_ + "client/http/0").c_str(), 0755), 0);
  }

  // File type of what name is, without following a link; 0 when absent.
  static mode_t kind_of(const std::string &name) {
    struct stat st;
    // Any failure of lstat gives 0, which no real file type uses.
    return lstat(name.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
  }

  std::string set_dir_;
  std::string outside_;
};

TEST_F(CertEnable, EnableCreatesAnEmptyEntryAndDisableRemovesIt) {
  ASSERT_EQ(cert_enable("web server;1", kPath), 0);
  // The entry carries the encoded id: the space turns into %20 and the semicolon into %3B.
  const std::string entry = set_dir_ + "web%20server%3B1";
  struct stat st;
  ASSERT_EQ(lstat(entry.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // 0137 holds the permission bits that 0640 lacks, so a stricter mode such as 0600 passes as
  // well.
  EXPECT_EQ(st.st_mode & 0137, 0u);  // never more than 0640

  // Content in the entry would reveal a second enable that truncated or replaced the file.
  testing_support::write_file(entry, "kept");
  EXPECT_EQ(cert_enable("web server;1", kPath), 0) << "an existing entry is fine";
  EXPECT_EQ(testing_support::read_file(entry), "kept");

  EXPECT_EQ(cert_disable("web server;1", kPath), 0);
  EXPECT_EQ(kind_of(entry), 0u);
  EXPECT_EQ(cert_disable("web server;1", kPath), 0) << "a missing entry is success";
  EXPECT_EQ(cert_disable("x", "no/such/set/0"), 0) << "no set directory, no entry";
}

TEST_F(CertEnable, RefusesPathsAndIdsThatNameNoEntryBelowTheRoot) {
  struct Case {
    const char *id;
    const char *path;
  } cases[] = {
      {"x", nullptr},
      {"x", ""},
      {"x", "/event/client/http/0"},
      {"x", "event/client/http/0/"},
      {"x", "event//client/http/0"},
      {"x", "event/client/http/../http/0"},
      {"x", "./event/client/http/0"},
      {"x", ".."},
      {nullptr, kPath},
      {"", kPath},
      {".", kPath},
      {"..", kPath},
  };
  // Paths are judged by their form, not by where they lead: "event/client/http/../http/0" would
  // resolve to the existing set directory and is still refused. Disable refuses them too, although
  // it reports success for a well-formed path whose directory is missing.
  for (const Case &c : cases) {
    // Building a std::string from a null pointer is undefined, hence the replacements.
    SCOPED_TRACE(std::string(c.id ? c.id : "<null>") + " " + (c.path ? c.path : "<null>"));
    EXPECT_NE(cert_enable(c.id, c.path), 0);
    EXPECT_NE(cert_disable(c.id, c.path), 0);
  }
  EXPECT_NE(cert_enable("x", "event/client/http/1"), 0) << "missing set directory";
  // The failed enable must not have created the missing directory.
  EXPECT_EQ(kind_of(cert_root() + "event/client/http/1"), 0u);
}

TEST_F(CertEnable, FollowsNoLinkOnTheWay) {
  // Links planted below the root, each leading to a copy of the tree outside.
  ASSERT_EQ(symlink((outside_).c_str(), (cert_root() + "linked").c_str()), 0);
  ASSERT_EQ(
      symlink((outside_ + "client/http/0").c_str(), (cert_root() + "event/client/http/7").c_str()),
      0);
  // The first path meets its link at the start, the second at the last component, so checking just
  // one end would not be enough.
  const char *paths[] = {"linked/client/http/0", "event/client/http/7"};
  // y exists so that a disable through a link would have something to remove; x is absent so that
  // an enable would show by creating it.
  testing_support::write_file(outside_ + "client/http/0/y", "");
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    EXPECT_NE(cert_enable("x", path), 0);
    EXPECT_NE(cert_disable("y", path), 0);
  }
  EXPECT_EQ(kind_of(outside_ + "client/http/0/x"), 0u);
  EXPECT_EQ(kind_of(outside_ + "client/http/0/y"), S_IFREG);
}

TEST_F(CertEnable, RefusesAnEntryThatIsNotARegularFile) {
  const std::string target = outside_ + "target";
  // The link dangles on purpose: an open with O_CREAT that followed it would create the target.
  ASSERT_EQ(symlink(target.c_str(), (set_dir_ + "link").c_str()), 0);
  ASSERT_EQ(mkdir((set_dir_ + "dir").c_str(), 0755), 0);
  // Opening a FIFO for writing normally blocks until a reader comes, so the refusal must not
  // depend on such an open.
  ASSERT_EQ(mkfifo((set_dir_ + "fifo").c_str(), 0644), 0);
  for (const char *id : {"link", "dir", "fifo"}) EXPECT_NE(cert_enable(id, kPath), 0) << id;
  EXPECT_EQ(kind_of(target), 0u) << "the link's target is not created";

  EXPECT_NE(cert_disable("dir", kPath), 0);
  EXPECT_EQ(kind_of(set_dir_ + "dir"), S_IFDIR);
  EXPECT_EQ(cert_disable("link", kPath), 0) << "the link itself is the entry";
  EXPECT_EQ(kind_of(set_dir_ + "link"), 0u);
}

TEST_F(CertEnable, ControlFailsArmedCallsAndLogsEveryCall) {
  // Armed for the second call: "a" passes and "b" fails.
  cert_enable_control_fail("cert_enable", 2);
  EXPECT_EQ(cert_enable("a", kPath), 0);
  EXPECT_NE(cert_enable("b", kPath), 0);
  EXPECT_EQ(kind_of(set_dir_ + "b"), 0u) << "a failed call changes nothing";
  EXPECT_EQ(cert_disable("a", kPath), 0);
  EXPECT_NE(cert_enable("c", "no/such"), 0);
  // Failed calls count as well: a, b and c make three.
  EXPECT_EQ(cert_enable_control_calls("cert_enable"), 3);
  EXPECT_EQ(cert_enable_control_calls("cert_disable"), 1);

  struct Expected {
    int enable;
    const char *id;
    const char *path;
    bool ok;
  } expected[] = {{1, "a", kPath, true},
                  {1, "b", kPath, false},
                  {0, "a", kPath, true},
                  {1, "c", "no/such", false}};
  // Both functions share one log in call order, told apart by the enable field.
  ASSERT_EQ(cert_enable_control_log_size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const cert_enable_control_call *call = cert_enable_control_log(i);
    EXPECT_EQ(call->enable, expected[i].enable);
    EXPECT_STREQ(call->id, expected[i].id);
    EXPECT_STREQ(call->path, expected[i].path);
    EXPECT_EQ(call->result == 0, expected[i].ok) << i;
  }
  EXPECT_EQ(cert_enable_control_log(std::size(expected)), nullptr);

  cert_enable_control_reset();
  EXPECT_EQ(cert_enable_control_log_size(), 0u);
  EXPECT_EQ(cert_enable_control_calls("cert_enable"), 0);
}

// As in production (the certificate service), an unarmed log keeps nothing:
// its memory does not grow with the calls.
TEST_F(CertEnable, LogsNothingUnlessArmed) {
  for (int armed : {0, 1}) {
    SCOPED_TRACE(armed);
    // The reset lets the second round count from zero again.
    cert_enable_control_reset();
    cert_enable_control_record(armed);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(cert_enable("a", kPath), 0);
      EXPECT_EQ(cert_disable("a", kPath), 0);
    }
    // 100 enables and 100 disables give 200 entries when armed. The call counters run either way.
    EXPECT_EQ(cert_enable_control_log_size(), armed ? 200u : 0u);
    EXPECT_EQ(cert_enable_control_calls("cert_enable"), 100);
  }
}

}  // namespace
