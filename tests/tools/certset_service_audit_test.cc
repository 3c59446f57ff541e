// The certificate service's records in the audit log, reached through
// certset in client mode: each op with the peer's uid and pid, the undo of
// a request that failed half-way, a refused request with its reason, and a
// log that cannot record, which refuses the change unless told to go on.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "as_user.h"
#include "audit_chain.h"
#include "audit_line.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

#ifdef CERTSVC_PATH

using testing_support::read_file;

constexpr gid_t kCertGroup = 4321;
constexpr uid_t kOwner = 1000;  // of the set web in kSets
const Env kCertGroupEnv = {{"VEVARODEROV_GID_CERT", std::to_string(kCertGroup)}};

std::string text(const audit::Record &record, const char *key) {
  const std::string *value = record.text(key);
  return value ? *value : "";
}

// "op ID PATH result", as the tests compare records.
std::string summary(const audit::Record &record) {
  return text(record, "op") + " " + record.bytes("id").value_or("?") + " " +
         record.bytes("path").value_or("?") + " " + text(record, "result");
}

class ServiceAuditTest : public CertsetTest {
 protected:
  void TearDown() override {
    if (service_) service_->stop(SIGTERM);
    g_unsetenv("VEVARODEROV_GID_CERT");
    CertsetTest::TearDown();
  }

  std::string log_path() const { return base() + "/audit.log"; }
  std::string service_log() const { return read_file(base() + "/certsvc.log"); }

  void start_service(std::vector<std::string> args = {}) {
    service_ = std::make_unique<testing_support::CertsvcProcess>(CERTSVC_PATH);
    testing_support::CertsvcProcess::Options options;
    options.args = std::move(args);
    options.log_path = base() + "/certsvc.log";
    ASSERT_TRUE(service_->start(options));
    ASSERT_TRUE(service_->wait_until_listening(base() + "/certsvc.sock"));
  }

  // The certificate service's records, in order.
  std::vector<audit::Record> service_records() const {
    std::vector<audit::Record> out;
    gchar **lines = g_strsplit(read_file(log_path()).c_str(), "\n", -1);
    for (gchar **line = lines; *line != nullptr; ++line) {
      auto record = audit::Record::parse(*line);
      if (record && text(*record, "source") == "certsvc") out.push_back(std::move(*record));
    }
    g_strfreev(lines);
    return out;
  }

  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

// certset as user, its pid from the shell that becomes it.
Outcome certset_as(const User &user, const std::string &base, std::vector<std::string> args,
                   pid_t *pid) {
  const char *saved = g_getenv("CERTSET_TEST_WRAPPER");
  const std::string wrapper =
      std::string("sh -c 'echo $$ >&2; exec \"$0\" \"$@\"' ") + (saved ? saved : "");
  g_setenv("CERTSET_TEST_WRAPPER", wrapper.c_str(), TRUE);
  args.insert(args.begin(), {"--root", base});
  Outcome run = run_certset(args, kCertGroupEnv, &user);
  if (saved)
    g_setenv("CERTSET_TEST_WRAPPER", saved, TRUE);
  else
    g_unsetenv("CERTSET_TEST_WRAPPER");
  const size_t newline = run.err.find('\n');
  *pid = static_cast<pid_t>(g_ascii_strtoll(run.err.substr(0, newline).c_str(), nullptr, 10));
  run.err.erase(0, newline == std::string::npos ? run.err.size() : newline + 1);
  return run;
}

// A registry that the cert group may open and a set owner may change
// through the service: web's directory belongs to its owner.
class OtherUserAuditTest : public ServiceAuditTest {
 protected:
  void SetUp() override {
    ServiceAuditTest::SetUp();
    if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as another uid";
    const std::string unreachable = certset_unreachable();
    if (!unreachable.empty()) GTEST_SKIP() << "certset cannot run as another user: " << unreachable;
    g_setenv("VEVARODEROV_GID_CERT", std::to_string(kCertGroup).c_str(), TRUE);
    make_registry();
    ASSERT_EQ(server({"save"}).status, 0);  // the set file to the cert group
    // The owner's certset saves the set file beside it.
    ASSERT_EQ(chown(base().c_str(), 0, kCertGroup), 0);
    ASSERT_EQ(chmod(base().c_str(), 0775), 0);
    ASSERT_EQ(chown((cert_root() + "web/server/https/0").c_str(), kOwner, kCertGroup), 0);
    ASSERT_NO_FATAL_FAILURE(start_service({"--socket-group", std::to_string(kCertGroup)}));
  }
  const User owner_{kOwner, kCertGroup};
};

TEST_F(OtherUserAuditTest, EachOpOfAClientIsRecordedWithItsUidAndPid) {
  pid_t pid = 0;
  const Outcome run = certset_as(owner_, base(), {"set", "web", "--cert", "web server cert"}, &pid);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_GT(pid, 0);

  const std::vector<audit::Record> records = service_records();
  ASSERT_EQ(records.size(), 2u) << read_file(log_path());
  EXPECT_EQ(summary(records[0]), "disable device-key web/server/https/0 applied");
  EXPECT_EQ(summary(records[1]), "enable web server cert web/server/https/0 applied");
  for (const audit::Record &record : records) {
    EXPECT_EQ(record.number("uid"), kOwner);
    EXPECT_EQ(record.number("pid"), pid);
    EXPECT_EQ(text(record, "verdict"), "applied");
    EXPECT_EQ(record.find("reason"), nullptr);
  }
  // The owner may not write the log; the service recorded what it did.
  struct stat st;
  ASSERT_EQ(stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, kCertGroup);
  EXPECT_EQ(testing_support::errno_as(kOwner, kCertGroup,
                                      [&] { return open(log_path().c_str(), O_WRONLY); }),
            EACCES);
  EXPECT_EQ(testing_support::errno_as(kOwner, kCertGroup,
                                      [&] { return open(log_path().c_str(), O_RDONLY); }),
            0);

  // The owner reads the history of its set.
  const Outcome history = run_certset(
      {"--root", base(), "history", "--uid", std::to_string(kOwner)}, kCertGroupEnv, &owner_);
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("  certsvc  uid 1000 pid " + std::to_string(pid) +
                             "  enable  web server cert  web/server/https/0  applied\n"),
            std::string::npos)
      << history.out;
}

TEST_F(OtherUserAuditTest, RefusedRequestIsRecordedWithItsReason) {
  pid_t pid = 0;
  const Outcome run = certset_as(owner_, base(), {"set", "http-client", "--ca", ""}, &pid);
  EXPECT_EQ(run.status, 2);
  const std::vector<audit::Record> records = service_records();
  ASSERT_EQ(records.size(), 1u) << read_file(log_path());
  const audit::Record &refused = records[0];
  EXPECT_EQ(text(refused, "event"), "request");
  EXPECT_EQ(text(refused, "result"), "refused");
  EXPECT_EQ(refused.number("ops"), 2);
  EXPECT_EQ(refused.number("uid"), kOwner);
  EXPECT_EQ(refused.number("pid"), pid);
  EXPECT_EQ(refused.bytes("path"), "event/client/http/0");
  EXPECT_EQ(text(refused, "reason"),
            "2 ops: refused, uid 1000 may not change event/client/http/0 (its set directory "
            "belongs to uid 0)");
  // The log line says the same.
  EXPECT_NE(service_log().find("certsvc: uid 1000 pid " + std::to_string(pid) + ": " +
                               text(refused, "reason")),
            std::string::npos)
      << service_log();
}

// A request whose op fails half-way is undone: each op called, the one that
// failed and each undo are recorded, the undo in reverse order.
struct UndoCase {
  const char *name;
  std::vector<std::string> args;
  const char *blocked;  // the entry that cannot be made: a directory in its place
  std::vector<std::string> records;
};

void PrintTo(const UndoCase &c, std::ostream *out) { *out << c.name; }

const UndoCase kUndoCases[] = {
    {"UndoOfADisable",
     {"set", "web", "--cert", "web server cert"},
     "web%20server%20cert",
     {"disable device-key web/server/https/0 applied",
      "enable web server cert web/server/https/0 failed",
      "undo-disable device-key web/server/https/0 applied"}},
    {"UndoOfAnEnable",
     {"set", "web", "--cert", "device-key,web server cert", "--trusted", "update-server"},
     "update-server",
     {"enable web server cert web/server/https/0 applied",
      "enable update-server web/server/https/0 failed",
      "undo-enable web server cert web/server/https/0 applied"}},
};

class UndoAuditTest : public ServiceAuditTest, public testing::WithParamInterface<UndoCase> {};

TEST_P(UndoAuditTest, EachOpAndEachUndoIsRecorded) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(start_service());
  const std::string blocked = cert_root() + "web/server/https/0/" + GetParam().blocked;
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  const Outcome run = certset(GetParam().args);
  EXPECT_EQ(run.status, 2);
  std::vector<std::string> summaries;
  for (const audit::Record &record : service_records()) {
    summaries.push_back(summary(record));
    EXPECT_EQ(text(record, "verdict"), "undone");
    EXPECT_EQ(record.number("uid"), getuid());
    EXPECT_NE(text(record, "reason").find(" failed; the 1 change before it was undone"),
              std::string::npos)
        << text(record, "reason");
  }
  EXPECT_EQ(summaries, GetParam().records);
  EXPECT_EQ(entries("web/server/https/0"),
            (std::set<std::string>{"device-key", GetParam().blocked}));
}

INSTANTIATE_TEST_SUITE_P(Certsvc, UndoAuditTest, testing::ValuesIn(kUndoCases),
                         [](const testing::TestParamInfo<UndoCase> &info) {
                           return std::string(info.param.name);
                         });

// Record or nothing: a change that the log cannot take is taken back and
// refused, and said; told to go on, the service keeps it, and says so.
// A set changed through the service, then deleted: history --set still finds
// the service's records of it, by the path that certset's own records of
// the set named, although the set file no longer has the set.
TEST_F(ServiceAuditTest, HistoryOfADeletedSetHasTheServicesRecords) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(start_service());
  const Outcome set = certset({"set", "web", "--cert", "web server cert"});
  ASSERT_EQ(set.status, 0) << set.err;
  const Outcome deleted = server({"delete", "web"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  const Outcome history = certset({"history", "--set", "web"});
  EXPECT_EQ(history.status, 0) << history.err;
  for (const char *line : {"certsvc  uid ", "enable  web server cert  web/server/https/0  applied",
                           "disable  device-key  web/server/https/0  applied",
                           "set web --cert web server cert", "delete web"})
    EXPECT_NE(history.out.find(line), std::string::npos) << line << "\n" << history.out;
}

TEST_F(ServiceAuditTest, LogThatCannotRecordRefusesTheChangeUnlessToldToGoOn) {
  make_registry();
  ASSERT_EQ(unlink(log_path().c_str()), 0);
  ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(start_service());
  const Outcome refused = certset({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(entries("web/server/https/0"), std::set<std::string>{"device-key"});
  EXPECT_NE(service_log().find("not recorded in the audit log: cannot open '" + log_path() +
                               "': Is a directory"),
            std::string::npos)
      << service_log();
  EXPECT_NE(service_log().find("2 ops: not applied, the audit log could not record it; the 2 "
                               "changes before it were undone"),
            std::string::npos)
      << service_log();
  ASSERT_EQ(service_->stop(SIGTERM), 0);

  ASSERT_NO_FATAL_FAILURE(start_service({"--audit-failure=continue"}));
  const Outcome kept = certset({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(entries("web/server/https/0"), std::set<std::string>{"web%20server%20cert"});
  // Warned again; refused only the first time.
  const std::string log = service_log();
  size_t warnings = 0;
  for (size_t at = log.find("not recorded in the audit log"); at != std::string::npos;
       at = log.find("not recorded in the audit log", at + 1))
    ++warnings;
  EXPECT_GE(warnings, 3u) << log;
  EXPECT_EQ(log.find("could not record it"), log.rfind("could not record it")) << log;
}

// Frames that any peer can cut off or botch at will carry no request: a
// burst of them is recorded, like refused connections, once a second with a
// count, not once each with a sync each, so that a flood can neither slow
// the service down to the disk's pace nor rotate the real records away.
TEST_F(ServiceAuditTest, BurstOfCutOffFramesIsRecordedOnceWithACount) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(start_service());
  constexpr int kFrames = 200;
  const std::string socket_path = base() + "/certsvc.sock";
  for (int i = 0; i < kFrames; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    g_strlcpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // One byte of a header, or one that is no header at all.
    const char byte = i % 2 ? 'x' : '\0';
    ASSERT_EQ(write(fd, &byte, 1), 1);
    close(fd);
  }
  // A real request after the burst is still recorded on its own.
  ASSERT_EQ(certset({"set", "web", "--cert", "web server cert"}).status, 0);
  ASSERT_EQ(service_->stop(SIGTERM), 0);
  service_.reset();
  size_t refusals = 0, ops = 0;
  for (const audit::Record &record : service_records())
    (text(record, "event") == "op" ? ops : refusals) += 1;
  EXPECT_EQ(ops, 2u);
  EXPECT_GE(refusals, 1u);
  EXPECT_LT(refusals, 20u) << "one record each for " << kFrames << " cut-off frames";
}

// The service and a server-mode certset writing at the same time: whole
// lines only, the chain intact, every record there.
TEST_F(ServiceAuditTest, ServiceAndServerModeWritingAtOnceKeepTheChain) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(start_service());
  constexpr int kRounds = 12;
  std::thread client([&] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(certset({"set", "web", "--cert", i % 2 ? "device-key" : "web server cert"}).status,
                0);
  });
  for (int i = 0; i < kRounds; ++i)
    EXPECT_EQ(server({"set", "ftp-client", "--ca", i % 2 ? "corp-root" : ""}).status, 0);
  client.join();
  audit::Verdict verdict;
  std::string error;
  ASSERT_TRUE(audit::verify_log(log_path(), &verdict, &error)) << error;
  EXPECT_TRUE(verdict.findings.empty()) << verdict.findings.front().message;
  // init; per client round two ops of the service and a command; per server
  // round one op and a command, and one more op in the first, which takes
  // both CAs that ftp-client starts with.
  EXPECT_EQ(verdict.records, 1u + kRounds * 3 + kRounds * 2 + 1);
}

#endif

}  // namespace
}  // namespace certset_test
