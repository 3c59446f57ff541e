// certsvc killed (SIGKILL) at each point of a request and started again: the
// set directory holds the whole request or none of it, as the commit point
// says, and the audit log's chain is intact and names the recovery; a
// registry change made for a set owner leaves the set directory and the set
// file agreeing, both as before or both as after; a client whose time ran
// out while the audit log was held never finds its request applied.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audit_log.h"
#include "cert_msg_wire.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"
#include "platform/cert_msg.h"

namespace certset_test {
namespace {

#ifdef CERTSVC_PATH

using testing_support::read_file;

constexpr char kWeb[] = "web/server/https/0";
// From the fixture's {device-key} to {c1, c2, c3}.
const std::set<std::string> kBefore = {"device-key"};
const std::set<std::string> kAfter = {"c1", "c2", "c3"};

std::string request_frame(uint64_t deadline_us) {
  std::string frame;
  EXPECT_TRUE(cert_msg_wire::encode_request(
      CERT_MSG_TYPE_CERT_SET, deadline_us,
      {{"c1", 1, kWeb}, {"c2", 1, kWeb}, {"device-key", 0, kWeb}, {"c3", 1, kWeb}}, &frame));
  return frame;
}

uint64_t seconds_from_now(int seconds) {
  return static_cast<uint64_t>(g_get_monotonic_time()) + uint64_t{G_USEC_PER_SEC} * seconds;
}

// The reply to a request sent on fd, read until the service closes (or 60 s
// pass): empty when none came.
std::string read_reply(int fd) {
  timeval bound = {60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string out;
  char buffer[64];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

bool applied(const std::string &reply) {
  return reply == cert_msg_wire::encode_reply(1, cert_msg_wire::Reason::kNone);
}

// Whether pid has stopped (SIGSTOP), waiting up to a minute.
bool wait_until_stopped(pid_t pid) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 6000; ++i) {
    const std::string stat = read_file(stat_path);
    const size_t end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() &&
        (stat[end + 2] == 'T' || stat[end + 2] == 't'))
      return true;
    g_usleep(10000);
  }
  return false;
}

class CertsvcCrashTest : public CertsetTest {
 protected:
  void SetUp() override {
    CertsetTest::SetUp();
    make_registry();
    ASSERT_EQ(entries(kWeb), kBefore);
  }
  void TearDown() override {
    if (service_ && service_->running()) service_->stop(SIGKILL);
    CertsetTest::TearDown();
  }

  std::string socket_path() const { return base() + "/certsvc.sock"; }

  // certsvc, stopping itself at stop_at ("": nowhere); its output appended
  // to certsvc.log.
  void start(const std::string &stop_at, std::vector<std::string> args = {}) {
    if (!stop_at.empty()) g_setenv("CERTSVC_TEST_STOP_AT", stop_at.c_str(), TRUE);
    service_ = std::make_unique<testing_support::CertsvcProcess>(CERTSVC_PATH);
    testing_support::CertsvcProcess::Options options;
    options.args = std::move(args);
    options.log_path = base() + "/certsvc.log";
    const bool started = service_->start(options);
    g_unsetenv("CERTSVC_TEST_STOP_AT");
    ASSERT_TRUE(started);
    ASSERT_TRUE(service_->wait_until_listening(socket_path()));
  }

  int send_request(uint64_t deadline_us) {
    const int fd = testing_support::connect_unix(socket_path());
    EXPECT_GE(fd, 0);
    const std::string frame = request_frame(deadline_us);
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return fd;
  }

  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

// The registry changes of the table: the web set's certs from {device-key}
// to {c1, c2, c3} (one disable, three enables), a client event set made
// (it gets both CAs) and the web set deleted (its directory goes first).
constexpr char kMail[] = "event/client/smtp/0";

cert_msg_wire::RegistryChange registry_change(const std::string &action) {
  using cert_msg_wire::RegistryChange;
  RegistryChange change;
  change.name = "web";
  if (action == "set") {
    change.action = RegistryChange::Action::kSetLists;
    change.lists[0] = {RegistryChange::ListChange::kReplace, {"c1", "c2", "c3"}};
  } else if (action == "create") {
    change.action = RegistryChange::Action::kCreate;
    change.name = "mail";
    change.function = "event";
    change.actor = "client";
    change.service = "smtp";
  } else {
    change.action = RegistryChange::Action::kDelete;
  }
  return change;
}

struct KillPoint {
  const char *point;
  bool kept;                // past the commit point
  const char *change = "";  // a registry change: "set", "create" or "delete"
};

// Named by its point: gtest would otherwise print the case's bytes, padding
// included, which no one ever wrote.
void PrintTo(const KillPoint &kill, std::ostream *out) { *out << kill.change << kill.point; }

class KillPointTest : public CertsvcCrashTest, public testing::WithParamInterface<KillPoint> {};

TEST_P(KillPointTest, RestartLeavesAllOrNothingRecorded) {
  const KillPoint &kill = GetParam();
  const std::string change = kill.change;
  if (!change.empty())
    write_properties(std::string(kProperties) +
                     "[c1]\ntype=cert\n[c2]\ntype=cert\n[c3]\ntype=cert\n");
  ASSERT_NO_FATAL_FAILURE(start(kill.point));
  int fd = -1;
  if (change.empty()) {
    fd = send_request(seconds_from_now(60));
  } else {
    fd = testing_support::connect_unix(socket_path());
    ASSERT_GE(fd, 0);
    std::string frame;
    ASSERT_TRUE(cert_msg_wire::frame_change(
        seconds_from_now(60), cert_msg_wire::encode_change_body(registry_change(change)), &frame));
    EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  ASSERT_TRUE(wait_until_stopped(service_->pid())) << read_file(base() + "/certsvc.log");
  // After the answer the client has read "applied"; before it, none came.
  const bool answered =
      std::string(kill.point) == "answered" || std::string(kill.point) == "dirs-synced";
  if (answered) {
    EXPECT_TRUE(applied(read_reply(fd)));
  }
  service_->stop(SIGKILL);
  if (!answered) {
    EXPECT_EQ(read_reply(fd), "");
  }
  close(fd);

  ASSERT_NO_FATAL_FAILURE(start(""));
  if (change == "create") {
    const std::set<std::string> cas = {"corp-root", "partner%2Fca%232"};
    EXPECT_EQ(directory_exists(kMail), kill.kept);
    EXPECT_EQ(entries(kMail), kill.kept ? cas : std::set<std::string>());
  } else if (change == "delete") {
    EXPECT_EQ(directory_exists(kWeb), !kill.kept);
    EXPECT_EQ(entries(kWeb), kill.kept ? std::set<std::string>() : kBefore);
  } else {
    EXPECT_EQ(entries(kWeb), kill.kept ? kAfter : kBefore);
  }
  const std::string log = read_file(base() + "/certsvc.log");
  const std::string what = change.empty() ? "request " : "registry change ";
  EXPECT_NE(log.find(kill.kept ? "certsvc: kept the " + what : "certsvc: rolled back the " + what),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(base() + "/certsvc.journal"), "");
  const std::string audit = read_file(base() + "/audit.log");
  EXPECT_NE(audit.find(std::string("\"event\":\"recovery\",\"txn\":")), std::string::npos) << audit;
  EXPECT_NE(audit.find(kill.kept ? "\"result\":\"kept\"" : "\"result\":\"rolled-back\""),
            std::string::npos)
      << audit;
  const Outcome verify = certset({"history", "--verify"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  // A registry change's commit point is the set file's save: the set file
  // and the directories agree, both before or both after.
  if (!change.empty()) {
    const Outcome check = certset({"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const Outcome list = certset({"list"});
    const bool listed = list.out.find(change == "create" ? "mail" : "web") != std::string::npos;
    EXPECT_EQ(listed, change == "create"   ? kill.kept
                      : change == "delete" ? !kill.kept
                                           : true)
        << list.out;
    return;
  }
  // The set file never took the request, so 'check' shows a kept one as
  // strays and missing entries, and 'repair' takes it back.
  if (kill.kept) {
    EXPECT_NE(certset({"check"}).status, 0);
    EXPECT_EQ(server({"repair"}).status, 0);
    EXPECT_EQ(entries(kWeb), kBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certsvc, KillPointTest,
    testing::Values(KillPoint{"journal-synced", false}, KillPoint{"first-op", false},
                    KillPoint{"middle", false}, KillPoint{"last-op", false},
                    KillPoint{"recorded", true}, KillPoint{"answered", true},
                    KillPoint{"dirs-synced", true}, KillPoint{"journal-synced", false, "set"},
                    KillPoint{"middle", false, "set"}, KillPoint{"last-op", false, "set"},
                    KillPoint{"saved", true, "set"}, KillPoint{"journal-synced", false, "create"},
                    KillPoint{"middle", false, "create"}, KillPoint{"saved", true, "create"},
                    KillPoint{"middle", false, "delete"}, KillPoint{"saved", true, "delete"}),
    [](const testing::TestParamInfo<KillPoint> &info) {
      std::string name = std::string(info.param.change) + (*info.param.change != '\0' ? "_" : "") +
                         info.param.point;
      for (char &c : name)
        if (c == '-') c = '_';
      return name;
    });

// Another writer holds the audit log's lock past the client's deadline:
// the record never comes in time, so the request is taken back and
// answered "not applied", with --audit-failure=continue too.
TEST_F(CertsvcCrashTest, AStalledAuditLogNeverKeepsARequestPastItsDeadline) {
  for (const char *failure : {"refuse", "continue"}) {
    SCOPED_TRACE(failure);
    ASSERT_NO_FATAL_FAILURE(start("", {"--verbose", std::string("--audit-failure=") + failure}));
    const std::string lock_path = base() + "/audit.log.lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const int fd = send_request(seconds_from_now(1));
    // Let go well after the deadline, so that the undo's record is written.
    std::thread release([lock] {
      g_usleep(3 * G_USEC_PER_SEC);
      flock(lock, LOCK_UN);
    });
    const std::string reply = read_reply(fd);
    release.join();
    close(lock);
    close(fd);
    EXPECT_FALSE(applied(reply));
    EXPECT_EQ(entries(kWeb), kBefore);
    service_->stop(SIGTERM);
    const std::string log = read_file(base() + "/certsvc.log");
    EXPECT_NE(log.find("not applied, its client stopped waiting before the answer"),
              std::string::npos)
        << log;
  }
}

#endif

// What a stopped writer left half done, in plain words: a server-mode
// commit stopped between its changes to a directory and its save (its op
// records are in the audit log, its command's record is not), and a
// journal that certsvc left; 'repair' puts both right.
TEST_F(CertsetTest, CheckNamesAnInterruptedCommitAndRepairPutsItRight) {
  make_registry();
  const std::string web = "web/server/https/0";
  make_directory(web, {"device-key", "c9"});
  audit::Log log(audit::settings_from_environment("certset"));
  audit::Entry op;
  op.text("source", "certset")
      .number("uid", 0)
      .number("pid", 99999)
      .text("event", "op")
      .text("command", "set")
      .text("op", "enable")
      .bytes("id", "c9")
      .bytes("path", web)
      .text("result", "applied");
  ASSERT_TRUE(log.append({op}));
  testing_support::write_file(base() + "/certsvc.journal", "a request that certsvc was applying");

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("an interrupted commit: 'certset set' (pid 99999, server mode, "),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("changed the directories of web/server/https/0 and was stopped before "
                           "it saved the set file"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("certsvc was stopped while it applied a request"), std::string::npos)
      << check.out;
  const Outcome json = certset({"--json", "check"});
  EXPECT_NE(json.out.find("\"interrupted_commits\":[{\"pid\":99999,\"command\":\"set\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"service_journal_pending\":true"), std::string::npos) << json.out;

  const Outcome repair = server({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("emptied certsvc's journal"), std::string::npos) << repair.out;
  EXPECT_EQ(read_file(base() + "/certsvc.journal"), "");
  EXPECT_EQ(entries(web), std::set<std::string>{"device-key"});
  const Outcome clean = certset({"check"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(clean.out.find("interrupted"), std::string::npos) << clean.out;
}

}  // namespace
}  // namespace certset_test
