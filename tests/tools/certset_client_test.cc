// Client mode: every commit goes to the certificate service, which enables
// and disables in the set directories. Without a service, a commit fails
// and nothing changes.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

using Entries = std::set<std::string>;

// Shortens the wait in the runs that find no service.
const Env kShortWait = {{"VEDEVIZEVUZ_TIMEOUT_MS", "500"}};

using CertsetWithoutServiceTest = CertsetTest;

// The failure must show in the exit status and on stderr only, and leave both stores as they were:
// the set file and the entries in the set's directory.
TEST_F(CertsetWithoutServiceTest, CommitFailsAndChangesNothing) {
  make_registry();
  const Outcome run = certset({"set", "web", "--cert", "web server cert"}, kShortWait);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, with_base("certset: set: Error configuring certs (code 1)\n"
                               "certset: hint: is certsvc running? (no service at "
                               "@BASE@/certsvc.sock)\n"));
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_EQ(entries("web/server/https/0"), Entries{"device-key"});
}

// The first set to change fails; the report shows it as the stop, although
// the library had already changed it in memory, and the other as not
// reached.
TEST_F(CertsetWithoutServiceTest, WalkStopsAtTheFirstCommit) {
  make_registry();
  const Outcome run = certset({"add-ca", "--force", "new ca"}, kShortWait);
  EXPECT_EQ(run.status, 2);
  // Three lines are the heading and a row for each of two sets, the one that failed and the one
  // not reached.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
  EXPECT_NE(run.out.find("  failed, the walk stopped here\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  not reached\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, with_base("certset: add-ca: Error configuring certs (code 1)\n"
                               "certset: hint: is certsvc running? (no service at "
                               "@BASE@/certsvc.sock)\n"));
  // The in-memory change of the failed set must not have been written out.
  EXPECT_EQ(read_set_file(), kSets);
}

// The service enables nothing below a certificate root that is a link of a
// set owner: the commit fails, and certset says why.
TEST_F(CertsetClientTest, LinkedRootIsRefusedByTheService) {
  std::string root = cert_root();
  // Without a trailing slash the name means the entry itself; with one, lchown() would follow the
  // link to the directory.
  root.pop_back();
  ASSERT_EQ(rename(root.c_str(), (base() + "/outside").c_str()), 0);
  // The target is relative, so it resolves beside the link, to the directory just moved there.
  ASSERT_EQ(symlink("outside", root.c_str()), 0);
  // Gives the link itself, not its target, to uid 4242, since the link's owner decides whether it
  // is followed.
  ASSERT_EQ(lchown(root.c_str(), 4242, 4242), 0);
  const Outcome run = certset({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "certset: set: Error configuring certs: the certificate root '" + root +
          "' is a symbolic link that uid 4242 owns, which is never followed (only root's or the "
          "service's user's is) (code 1)\n");
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_EQ(entries("web/server/https/0"), Entries{"device-key"});  // seen through the link
}

// The steps build on each other: the set made first is among those that add-ca and remove-ca then
// change, so event/client/smtp/0 appears in both later checks.
TEST_F(CertsetClientTest, CreateAndShareCaThroughTheService) {
  const Outcome create = certset({"create", "mail", "event", "client", "smtp"});
  EXPECT_EQ(create.status, 0) << create.err;
  const std::vector<std::string> created = sorted_lines(create.out);
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(created.front(),
            "created mail at event/client/smtp/0: 2 operations, applied by the certificate "
            "service");
  // Entry names are percent-encoded ids: %2F is '/' and %23 is '#', so the second is partner/ca#2.
  // Two ids enabled give the 2 operations reported above.
  EXPECT_EQ(entries("event/client/smtp/0"), (Entries{"corp-root", "partner%2Fca%232"}));

  const Outcome add = certset({"add-ca", "--force", "new ca"});
  EXPECT_EQ(add.status, 0) << add.err;
  // Sorting makes the order of the sets irrelevant; the heading still comes first, as capitals
  // sort before small letters.
  EXPECT_EQ(
      sorted_lines(add.out),
      (std::vector<std::string>{
          "NAME         PATH                 RESULT", "ftp-client   event/client/ftp/0   added",
          "http-client  event/client/http/0  added", "mail         event/client/smtp/0  added"}));
  for (const char *path : {"event/client/ftp/0", "event/client/http/0", "event/client/smtp/0"})
    EXPECT_EQ(entries(path).count("new%20ca"), 1u) << path;
  // The walk over the client sets must leave the server's directory alone.
  EXPECT_EQ(entries("web/server/https/0"), Entries{"device-key"});

  const Outcome remove = certset({"--json", "remove-ca", "new ca"});
  EXPECT_EQ(remove.status, 0) << remove.err;
  EXPECT_NE(remove.out.find("\"complete\":true"), std::string::npos) << remove.out;
  for (const char *path : {"event/client/ftp/0", "event/client/http/0", "event/client/smtp/0"})
    EXPECT_EQ(entries(path).count("new%20ca"), 0u) << path;
  EXPECT_EQ(certset({"check"}).status, 0);
}

// The second run starts from what the first left. Changing the certificate takes two operations,
// as the old one is disabled before the new one is enabled; adding a trusted id to a set that had
// none takes one.
TEST_F(CertsetClientTest, SetWithAndWithoutMainloop) {
  const Outcome run = certset({"--mainloop", "set", "web", "--cert", "web server cert"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "disable  cert  device-key       web/server/https/0\n"
            "enable   cert  web server cert  web/server/https/0\n"
            "updated web: 2 operations, applied by the certificate service\n");
  EXPECT_EQ(entries("web/server/https/0"), Entries{"web%20server%20cert"});

  const Outcome json = certset({"--json", "set", "web", "--trusted", "update-server"});
  EXPECT_EQ(json.out,
            "{\"name\":\"web\",\"name_encoded\":\"web\",\"dry_run\":false,\"operations\":[{"
            "\"action\":\"enable\","
            "\"kind\":\"trusted\",\"id\":\"update-server\",\"id_encoded\":\"update-server\","
            "\"path\":\"web/server/https/0\"}],"
            "\"service_updated\":true}\n");
  // The set file keeps the trusted id as a list item, ended by ';'.
  EXPECT_EQ(set_file_value("web", "trusted"), "update-server;");
}

}  // namespace
}  // namespace certset_test
