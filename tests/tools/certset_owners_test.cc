// Two set owners and root on one registry, as README's recipe sets it up:
// root makes the registry and runs certsvc with the owners' group on its
// socket; each owner then manages any number of its own sets with certset,
// through the service, and nothing one owner does changes the other's set,
// its directory, its audit records or what root's tools do to it.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "as_user.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

constexpr gid_t kOwners = 4330;
const User kAlice{1250, kOwners};
const User kBob{1251, kOwners};
// Alice's set, which every hostile case aims at.
constexpr char kVictimSet[] = "alice-web";
constexpr char kVictimPath[] = "event/client/http/0";

class SetOwnersTest : public CertsetTest {
 protected:
  void SetUp() override {
    if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as other users";
    const std::string unreachable = certset_unreachable();
    if (!unreachable.empty()) GTEST_SKIP() << "certset cannot run as another user: " << unreachable;
#ifndef CERTSVC_PATH
    GTEST_SKIP() << "certsvc is not built";
#else
    CertsetTest::SetUp();
    ASSERT_EQ(chmod(base().c_str(), 0755), 0);
    // The registry's group is the owners': its files give that group
    // nothing to write, and it reads the audit log.
    const Outcome init = certset({"init", "--properties", EXAMPLE_PROPERTIES},
                                 {{"VEVARODEROV_GID_CERT", std::to_string(kOwners)}});
    ASSERT_EQ(init.status, 0) << init.err;
    service_ = std::make_unique<testing_support::CertsvcProcess>(CERTSVC_PATH);
    testing_support::CertsvcProcess::Options options;
    options.args = {"--socket-group", std::to_string(kOwners)};
    ASSERT_TRUE(service_->start(options));
    ASSERT_TRUE(service_->wait_until_listening(socket_path()));
#endif
  }
  void TearDown() override {
    if (service_ != nullptr) service_->stop(SIGTERM);
    CertsetTest::TearDown();
  }

  std::string socket_path() const { return base() + "/certsvc.sock"; }
  Outcome as(const User &user, std::vector<std::string> args) const {
    args.insert(args.begin(), {"--root", base()});
    return run_certset(args, {}, &user);
  }
  std::string record_of(const std::string &name) const {
    return certset({"--json", "show", name}).out;
  }
  std::string audit_log() const { return testing_support::read_file(base() + "/audit.log"); }
  // The owner and mode of a directory below the certificate root.
  std::pair<uid_t, mode_t> owner_of(const std::string &path) const {
    struct stat st {};
    EXPECT_EQ(lstat((cert_root() + path).c_str(), &st), 0) << path;
    return {st.st_uid, st.st_mode & 07777};
  }

 private:
  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

// The recipe end to end: each owner makes three sets, two of them under
// the same function and actor as the other's, changes and removes its own,
// and 'check' is clean for every party from the first use.
TEST_F(SetOwnersTest, EachOwnerManagesAnyNumberOfItsOwnSets) {
  const struct {
    const User *user;
    const char *name;
    const char *service;
  } creates[] = {
      {&kAlice, "alice-web", "http"},  {&kBob, "bob-mail", "smtp"},
      {&kAlice, "alice-web2", "http"}, {&kBob, "bob-mail2", "smtp"},
      {&kAlice, "alice-imap", "imap"}, {&kBob, "bob-pop", "pop"},
  };
  for (const auto &c : creates) {
    SCOPED_TRACE(c.name);
    const Outcome create = as(*c.user, {"create", c.name, "event", "client", c.service});
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_NE(record_of(c.name).find("\"uid\":" + std::to_string(c.user->uid) + ","),
              std::string::npos);
  }
  EXPECT_EQ(owner_of("event"), std::make_pair(uid_t{0}, mode_t{0755}));
  EXPECT_EQ(owner_of("event/client"), std::make_pair(uid_t{0}, mode_t{0755}));
  EXPECT_EQ(owner_of("event/client/http").first, kAlice.uid);
  EXPECT_EQ(owner_of("event/client/http/1").first, kAlice.uid);
  EXPECT_EQ(owner_of("event/client/smtp/1").first, kBob.uid);

  const Outcome set = as(kAlice, {"set", "alice-web", "--trusted", "update-server"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(entries(kVictimPath).count("update-server"), 1u);
  const Outcome changed = as(kBob, {"set", "bob-mail", "--cert", "device-key"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(entries("event/client/smtp/0").count("device-key"), 1u);
  const Outcome deleted = as(kAlice, {"delete", "alice-imap"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_FALSE(directory_exists("event/client/imap/0"));

  for (const User *user : {&kAlice, &kBob}) {
    const Outcome check = as(*user, {"check"});
    EXPECT_EQ(check.status, 0) << user->uid << "\n" << check.out << check.err;
  }
  const Outcome root_check = certset({"check"});
  EXPECT_EQ(root_check.status, 0) << root_check.out << root_check.err;
  // A set taken out of the registry leaves its directory, as for root.
  const Outcome removed = as(kBob, {"remove", "bob-pop"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(record_of("bob-pop"), "");

  // The service wrote the set file, and recorded each change with the peer.
  struct stat st;
  ASSERT_EQ(stat(set_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const std::string log = audit_log();
  EXPECT_NE(log.find("\"uid\":1250,\"pid\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"event\":\"registry-change\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"action\":\"delete\""), std::string::npos) << log;
  // Each owner reads the records, its own sets' among them.
  const Outcome history = as(kBob, {"history", "--set", "bob-mail"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("device-key"), std::string::npos) << history.out;
}

// A socket planted where the service's should be, as once in a base
// directory that others could write.
int plant_listener(const std::string &path, const User &user) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!testing_support::take_ids(user.uid, user.gid)) _exit(1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0 || listen(fd, 4) != 0)
      _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    // Answers nothing: a client that sent its request would wait here. The
    // first byte of a request that arrives is the exit status.
    for (;;) {
      const int client = accept(fd, nullptr, nullptr);
      char byte = 0;
      if (client >= 0 && read(client, &byte, 1) == 1) _exit(byte);
      if (client >= 0) close(client);
    }
  }
  close(ready[1]);
  char byte = 0;
  const bool up = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return up ? pid : -1;
}

struct Attack {
  const char *name;
  // Bob's move against Alice's set; the status that certset (or the call)
  // gives.
  std::function<void(SetOwnersTest &)> run;
};

void PrintTo(const Attack &attack, std::ostream *os) { *os << attack.name; }

class HostileOwnerTest : public SetOwnersTest, public testing::WithParamInterface<Attack> {
 public:
  using SetOwnersTest::as;
  using SetOwnersTest::socket_path;
  std::string base_dir() const { return base(); }
  std::string set_file() const { return set_file_path(); }
};

const Attack kAttacks[] = {
    {"edit another's record", [](SetOwnersTest &) {}},  // the body below tries the set file as bob
    {"remove another's set",
     [](SetOwnersTest &t) {
       const Outcome run = static_cast<HostileOwnerTest &>(t).as(kBob, {"remove", kVictimSet});
       EXPECT_EQ(run.status, 2) << run.out;
       EXPECT_NE(run.err.find("may not change one of the sets"), std::string::npos) << run.err;
     }},
    {"delete another's set",
     [](SetOwnersTest &t) {
       const Outcome run = static_cast<HostileOwnerTest &>(t).as(kBob, {"delete", kVictimSet});
       EXPECT_EQ(run.status, 2) << run.out;
     }},
    {"set another's lists",
     [](SetOwnersTest &t) {
       const Outcome run = static_cast<HostileOwnerTest &>(t).as(
           kBob, {"set", kVictimSet, "--trusted", "update-server,corp-root"});
       EXPECT_EQ(run.status, 2) << run.out;
     }},
    {"--server UID of another's set",
     [](SetOwnersTest &t) {
       const Outcome run = static_cast<HostileOwnerTest &>(t).as(
           kBob, {"--server", std::to_string(kAlice.uid), "set", kVictimSet, "--no-trusted"});
       EXPECT_EQ(run.status, 2) << run.out;
       EXPECT_NE(run.err.find("--server is for root"), std::string::npos) << run.err;
     }},
    {"a set in another's service directory",
     [](SetOwnersTest &t) {
       const Outcome run = static_cast<HostileOwnerTest &>(t).as(
           kBob, {"create", "bob-in-http", "event", "client", "http"});
       EXPECT_EQ(run.status, 2) << run.out;
     }},
    {"remove the socket",
     [](SetOwnersTest &t) {
       const std::string path = static_cast<HostileOwnerTest &>(t).socket_path();
       EXPECT_EQ(
           testing_support::errno_as(kBob.uid, kBob.gid, [&] { return unlink(path.c_str()); }),
           EACCES);
     }},
    {"a fake listener in the socket's place",
     [](SetOwnersTest &t) {
       auto &test = static_cast<HostileOwnerTest &>(t);
       // Planted as a base directory open to all once let bob do.
       const std::string path = test.socket_path();
       const std::string real = path + ".real";
       ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);
       ASSERT_EQ(chmod(test.base_dir().c_str(), 0777), 0);
       const int pid = plant_listener(path, kBob);
       ASSERT_EQ(chmod(test.base_dir().c_str(), 0755), 0);
       ASSERT_GT(pid, 0);
       const Outcome run = test.as(kAlice, {"set", kVictimSet, "--no-trusted"});
       EXPECT_EQ(run.status, 2) << run.out;
       EXPECT_NE(run.err.find("neither root nor the certificate service's user"), std::string::npos)
           << run.err;
       // Nothing reached the listener.
       kill(pid, SIGKILL);
       int status = 0;
       waitpid(pid, &status, 0);
       EXPECT_TRUE(WIFSIGNALED(status)) << status;
       ASSERT_EQ(unlink(path.c_str()), 0);
       ASSERT_EQ(rename(real.c_str(), path.c_str()), 0);
     }},
};

// Each case: Alice has a set with a member; Bob tries something against
// it; afterwards her record, her directory and the audit records before the
// attempt are as they were, the set file cannot be written by Bob, and both
// owners still commit.
TEST_P(HostileOwnerTest, VictimsSetStaysAndOthersStillCommit) {
  ASSERT_EQ(as(kAlice, {"create", kVictimSet, "event", "client", "http"}).status, 0);
  ASSERT_EQ(as(kAlice, {"set", kVictimSet, "--trusted", "update-server"}).status, 0);
  ASSERT_EQ(as(kBob, {"create", "bob-mail", "event", "client", "smtp"}).status, 0);
  const std::string record = record_of(kVictimSet);
  const std::set<std::string> members = entries(kVictimPath);
  const std::string log_before = audit_log();

  GetParam().run(*this);

  const std::string path = set_file_path();
  EXPECT_EQ(testing_support::errno_as(kBob.uid, kBob.gid,
                                      [&] { return open(path.c_str(), O_WRONLY | O_APPEND); }),
            EACCES);
  EXPECT_EQ(record_of(kVictimSet), record);
  EXPECT_EQ(entries(kVictimPath), members);
  EXPECT_EQ(owner_of(kVictimPath).first, kAlice.uid);
  const std::string log_after = audit_log();
  EXPECT_EQ(log_after.compare(0, log_before.size(), log_before), 0);
  const Outcome alice = as(kAlice, {"set", kVictimSet, "--cert", "device-key"});
  EXPECT_EQ(alice.status, 0) << alice.err;
  const Outcome bob = as(kBob, {"set", "bob-mail", "--trusted", "update-server"});
  EXPECT_EQ(bob.status, 0) << bob.err;
  EXPECT_EQ(certset({"check"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Owners, HostileOwnerTest, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!g_ascii_isalnum(c)) c = '_';
                           return name;
                         });

// Root's tools read no set file or properties file that another user owns
// or that a group or others may write, and say whose it is and its mode.
TEST_F(SetOwnersTest, RootRefusesRegistryFilesOthersCouldWrite) {
  const struct {
    const char *name;
    const char *file;
    uid_t uid;
    mode_t mode;
    const char *err;
  } cases[] = {
      {"set file of a set owner", "cert_set.conf", kBob.uid, 0644,
       "the set file '@BASE@/cert_set.conf' belongs to uid 1251 and has mode 0644"},
      {"set file a group may write", "cert_set.conf", 0, 0664,
       "the set file '@BASE@/cert_set.conf' belongs to uid 0 and has mode 0664"},
      {"properties file of a set owner", "properties.conf", kBob.uid, 0644,
       "the properties file '@BASE@/properties.conf' belongs to uid 1251 and has mode 0644"},
      {"properties file others may write", "properties.conf", 0, 0646,
       "the properties file '@BASE@/properties.conf' belongs to uid 0 and has mode 0646"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = base() + "/" + c.file;
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_EQ(chown(file.c_str(), c.uid, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    const Outcome list = certset({"list"});
    EXPECT_EQ(list.status, 2);
    EXPECT_NE(list.err.find(with_base(c.err)), std::string::npos) << list.err;
    // Nor does the service make an owner's change over it.
    const Outcome create = as(kAlice, {"create", "alice-web", "event", "client", "http"});
    EXPECT_EQ(create.status, 2) << create.out;
    ASSERT_EQ(chown(file.c_str(), before.st_uid, before.st_gid), 0);
    ASSERT_EQ(chmod(file.c_str(), before.st_mode & 07777), 0);
  }
  EXPECT_EQ(certset({"list"}).status, 0);
}

// A registry as the withdrawn 'init --group' made it: root's repair takes
// it back, says what it took, and stops so that the records are reviewed.
TEST_F(SetOwnersTest, RootsRepairTakesBackARegistryAGroupCouldWrite) {
  const std::string set_file = set_file_path();
  const std::string root = cert_root().substr(0, cert_root().size() - 1);
  const struct {
    std::string path;
    mode_t mode;
  } group_made[] = {{base(), 02775}, {root, 02775}, {set_file, 0660}, {set_file + ".lock", 0660}};
  for (const auto &file : group_made) {
    ASSERT_EQ(chown(file.path.c_str(), 0, kOwners), 0);
    ASSERT_EQ(chmod(file.path.c_str(), file.mode), 0);
  }
  EXPECT_EQ(certset({"list"}).status, 2);

  const Outcome repair = certset({"--server", "0", "repair"});
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_TRUE(has_line(repair.out, with_base("took back @BASE@ (uid 0, group 4330, mode 2775) "
                                             "for uid 0, group 0, mode 0755")))
      << repair.out;
  EXPECT_TRUE(has_line(repair.out, with_base("took back @BASE@/cert_set.conf (uid 0, group "
                                             "4330, mode 0660) for uid 0, group 0, mode 0644")))
      << repair.out;
  EXPECT_NE(repair.out.find("review them"), std::string::npos) << repair.out;
  for (const auto &file : group_made) {
    struct stat st;
    ASSERT_EQ(stat(file.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u) << file.path;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH | S_ISGID), 0u) << file.path;
  }
  EXPECT_EQ(certset({"list"}).status, 0);
  EXPECT_EQ(certset({"--server", "0", "repair"}).status, 0);
  const Outcome create = as(kAlice, {"create", "alice-web", "event", "client", "http"});
  EXPECT_EQ(create.status, 0) << create.err;
}

}  // namespace
}  // namespace certset_test
