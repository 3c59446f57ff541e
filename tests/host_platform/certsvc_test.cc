// The certificate service (certsvc) as its clients meet it: through the
// messaging library in both send forms, and by hand on its socket.
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cert_msg_reason.h"
#include "certsvc_process.h"
#include "host_fixture.h"
#include "msg_request.h"
#include "platform/cert_msg.h"
#include "program_argv.h"
#include "rozeduzari.h"
#include "vedevizevuZ_control.h"

namespace {

using testing_support::CertsvcProcess;
using testing_support::connect_unix;
using testing_support::kSendForms;
using testing_support::SendForm;

constexpr char kSetPath[] = "s/client/http/0";

// A request whose ops are for kSetPath unless they say otherwise.
struct Request : testing_support::Request {
  Request &add(const std::string &id, int enable, const char *path = kSetPath) {
    testing_support::Request::add(id, enable, path);
    return *this;
  }
};

void put_u32(std::string *out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

constexpr uint32_t kVersion = 3;

// A request frame written by hand: magic, version, payload.
std::string frame(const std::string &payload, uint32_t version = kVersion,
                  const char *magic = "CSRQ") {
  std::string out(magic, 4);
  put_u32(&out, version);
  put_u32(&out, static_cast<uint32_t>(payload.size()));
  return out + payload;
}

uint64_t a_minute_from_now() {
  return static_cast<uint64_t>(g_get_monotonic_time()) + 60 * G_USEC_PER_SEC;
}

// A payload with the given type and ops, whose client waits until deadline.
std::string payload(uint32_t type, uint32_t count, const std::string &ops,
                    uint64_t deadline = a_minute_from_now()) {
  std::string out;
  put_u32(&out, static_cast<uint32_t>(deadline >> 32));
  put_u32(&out, static_cast<uint32_t>(deadline));
  put_u32(&out, type);
  put_u32(&out, count);
  return out + ops;
}

std::string op(char enable, const std::string &id, const std::string &path = kSetPath) {
  std::string out(1, enable);
  put_u32(&out, static_cast<uint32_t>(id.size()));
  out += id;
  put_u32(&out, static_cast<uint32_t>(path.size()));
  return out + path;
}

// Everything the peer sends until it closes (bounded by the socket's receive
// timeout).
std::string read_to_end(int fd) {
  timeval bound = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// The reply frame of a result and a reason.
std::string reply(uint32_t result, uint32_t reason) {
  std::string out("CSRP", 4);
  put_u32(&out, kVersion);
  put_u32(&out, 8);
  put_u32(&out, result);
  put_u32(&out, reason);
  return out;
}

const std::string kApplied = reply(1, 0);

// A reply "not applied", whatever its reason.
bool not_applied(const std::string &answer) {
  return answer.size() == 20 && answer.compare(0, 16, reply(0, 0), 0, 16) == 0;
}

class Service : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(g_mkdir_with_parents(set_dir().c_str(), 0755), 0);
  }
  void TearDown() override {
    unsetenv("VEDEVIZEVUZ_TIMEOUT_MS");
    HostTest::TearDown();
  }

  std::string socket_path() const { return base() + "/certsvc.sock"; }
  std::string log_path() const { return base() + "/certsvc.log"; }
  std::string set_dir() const { return cert_root() + kSetPath; }

  // Starts certsvc with extra arguments, its output in log_path(), and waits
  // until it answers.
  void start(std::vector<std::string> args = {}, int listen_fd = -1) {
    CertsvcProcess::Options options;
    options.args = std::move(args);
    options.log_path = log_path();
    options.listen_fd = listen_fd;
    ASSERT_TRUE(service_.start(options));
    ASSERT_TRUE(service_.wait_until_listening(socket_path())) << log();
  }

  // Runs certsvc with args to its end, which must come at once.
  int run_to_end(std::vector<std::string> args) {
    CertsvcProcess once(CERTSVC_PATH);
    CertsvcProcess::Options options;
    options.args = std::move(args);
    options.log_path = log_path();
    EXPECT_TRUE(once.start(options));
    return once.wait_for_exit();
  }

  std::string log() const { return testing_support::read_file(log_path()); }

  // Waits (boundedly) until the log holds text, or one of texts.
  bool log_shows(const std::string &text) const { return log_shows_one_of({text}); }
  bool log_shows_one_of(const std::vector<std::string> &texts) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      for (const std::string &text : texts)
        if (log().find(text) != std::string::npos) return true;
      g_usleep(10 * 1000);
    }
    return false;
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (GDir *dir = g_dir_open(set_dir().c_str(), 0, nullptr)) {
      while (const char *name = g_dir_read_name(dir)) names.insert(name);
      g_dir_close(dir);
    }
    return names;
  }
  bool entry_exists(const std::string &name) const { return entries().count(name) == 1; }

  // A registry of one client event set at kSetPath holding one of two CAs,
  // and its directory as the service left it.
  void make_registry() {
    write_properties("[corp-root]\ntype=ca\n[partner%2Fca%232]\ntype=ca\n");
    write_set_file(std::string("[web]\npath=") + kSetPath + "\nca=corp-root;\nuid=0\n");
    testing_support::write_file(set_dir() + "/corp-root", "");
  }

  // Commits web's CA list as ids through the library in client mode: the
  // commit's result, its flag in *updated and its report in *report.
  int commit_cas(std::vector<const char *> ids, int use_mainloop, int *updated,
                 std::string *report) {
    if (cert_set_init(use_mainloop) != 0) return -1;
    CertSet *set = cert_set_lookup("web");
    CertSet *before = cert_set_copy_set(set);
    ids.push_back(nullptr);
    EXPECT_EQ(cert_set_insert_ca(set, const_cast<char **>(ids.data())), 0);
    const int result = cert_set_write(before, set, updated);
    *report = testing_support::recorded_message();
    cert_set_destroy_set(before);
    cert_set_destroy();
    return result;
  }

  CertsvcProcess service_{CERTSVC_PATH};
};

TEST_F(Service, AppliesRequestsFromBothSendForms) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  for (const SendForm &form : kSendForms) {
    SCOPED_TRACE(form.name);
    Request on;
    on.add("a", 1).add("b c", 1);
    EXPECT_EQ(on.send(form.send), 1);
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "b%20c"}));

    Request mixed;  // the failing op undoes the one before it, and stops the rest
    mixed.add("a", 0).add("x", 1, "s/missing/0").add("b c", 0);
    EXPECT_EQ(mixed.send(form.send), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"a", "b%20c"}));

    Request off;
    off.add("a", 0).add("b c", 0);
    EXPECT_EQ(off.send(form.send), 1);
    EXPECT_TRUE(entries().empty());
  }
  EXPECT_NE(log().find("2 ops: applied\n"), std::string::npos) << log();
  EXPECT_NE(log().find("3 ops: not applied, op 2 (for s/missing/0) failed; the 1 change before "
                       "it was undone\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("result"), std::string::npos) << log();
}

// A set's directory belongs to its owner, open to no one else (as
// cert_util_add_target_dir makes it): the service, as root, still enables
// and disables in it. Under a bounding set without CAP_DAC_OVERRIDE it
// cannot.
TEST_F(Service, EnablesInTheDirectoryOfAnotherOwner) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the directory to another uid";
  ASSERT_EQ(chown(set_dir().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(set_dir().c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  Request on;
  on.add("a", 1);
  EXPECT_EQ(on.send(), 1) << log();
  EXPECT_TRUE(entry_exists("a"));
  Request off;
  off.add("a", 0);
  EXPECT_EQ(off.send(), 1) << log();
  EXPECT_FALSE(entry_exists("a"));
}

// The audit log goes to the service's user and the cert group as the
// environment names them, whoever they are: root needs CAP_CHOWN for that,
// and without it every request would be refused as not recorded.
TEST_F(Service, GivesItsAuditLogToTheServicesUserAndTheCertGroup) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the log to another uid";
  setenv("VEVARODEROV_UID_WSD", "4242", 1);
  setenv("VEVARODEROV_GID_CERT", "4321", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  Request on;
  on.add("a", 1);
  const int applied = on.send();
  unsetenv("VEVARODEROV_UID_WSD");
  unsetenv("VEVARODEROV_GID_CERT");
  EXPECT_EQ(applied, 1) << log();
  EXPECT_TRUE(entry_exists("a"));
  struct stat st;
  ASSERT_EQ(stat((base() + "/audit.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Every frame that is not a well-formed request of this version is refused:
// nothing of it is applied, the client gets "not applied" or no answer, and
// the next client is served.
TEST_F(Service, RefusesMalformedFramesWithoutHarm) {
  ASSERT_NO_FATAL_FAILURE(start({"--client-timeout", "200", "--verbose"}));
  const std::string enable_a = op(1, "a");
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"not a frame", "GET / HTTP/1.0\r\n\r\n"},
      {"reply magic", frame(payload(5, 1, enable_a), kVersion, "CSRP")},
      {"protocol version 2", frame(payload(5, 1, enable_a), 2)},
      {"protocol version 5", frame(payload(5, 1, enable_a), 5)},
      {"the unversioned frame", std::string("CSRQ\0\0\0\x08\0\0\0\5\0\0\0\1", 16) + enable_a},
      {"payload shorter than its fixed part", frame(std::string(15, '\0'))},
      {"64 MiB and one byte announced", std::string("CSRQ\0\0\0\3\x04\0\0\x01", 12)},
      {"unknown type", frame(payload(4, 1, enable_a))},
      {"one op promised, none given", frame(payload(5, 1, ""))},
      {"more ops than bytes", frame(payload(5, 0x01000000, enable_a))},
      {"enable flag 2", frame(payload(5, 1, op(2, "a")))},
      {"id longer than the payload", frame(payload(5, 1, enable_a.substr(0, 5)))},
      {"NUL inside an id", frame(payload(5, 1, op(1, std::string("a\0b", 3))))},
      {"NUL inside a path", frame(payload(5, 1, op(1, "a", std::string("s\0t", 3))))},
      {"trailing byte", frame(payload(5, 1, enable_a + "x"))},
      {"the second op cut short", frame(payload(5, 2, enable_a + op(1, "b").substr(0, 7)))},
      {"a deadline long past", frame(payload(5, 1, enable_a, 1))},
      {"header only", std::string("CSRQ\0\0\0\3\0\0", 10)},
      {"payload cut short", frame(payload(5, 1, enable_a)).substr(0, 30)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_unix(socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    const std::string answer = read_to_end(fd);
    EXPECT_TRUE(answer.empty() || not_applied(answer)) << testing::PrintToString(answer);
    close(fd);
    EXPECT_TRUE(entries().empty());
  }
  // Refusals of one kind and uid are logged once a second: the first of
  // the three version refusals at once, the last with the count of the
  // others once the second is over.
  EXPECT_NE(
      log().find("refused a request of protocol version 2; this service speaks versions 3 to 4"),
      std::string::npos)
      << log();
  EXPECT_TRUE(
      log_shows("refused a request of protocol version 8; this service speaks versions 3 "
                "to 4 (and 1 more like it since the last such line)"))
      << log();

  // A client that sends nothing is dropped once its time is up.
  const int idle = connect_unix(socket_path());
  EXPECT_EQ(read_to_end(idle), "");
  close(idle);
  EXPECT_TRUE(log_shows("dropped, the exchange was not over within 200 ms")) << log();

  // What a well-formed frame of the same bytes gets.
  const int fd = connect_unix(socket_path());
  const std::string good = frame(payload(5, 1, enable_a));
  ASSERT_EQ(write(fd, good.data(), good.size()), ssize_t(good.size()));
  EXPECT_EQ(read_to_end(fd), kApplied);
  close(fd);
  EXPECT_TRUE(entry_exists("a"));
}

// The old service served one connection after another, each for up to its
// client timeout: behind 8 idle connections a request waited 8 minutes.
TEST_F(Service, IdleAndSlowClientsHoldUpNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(start({"--client-timeout", "60000"}));
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connect_unix(socket_path()));
    ASSERT_GE(idle.back(), 0);
  }
  // Half a request header, and a request that stops halfway.
  const std::string half = frame(payload(5, 1, op(1, "never")));
  ASSERT_EQ(write(idle[0], half.data(), 6), 6);
  ASSERT_EQ(write(idle[1], half.data(), half.size() - 3), ssize_t(half.size() - 3));
  // A generous bound, far below what the idle clients could hold it up.
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  for (const SendForm &form : kSendForms) {
    SCOPED_TRACE(form.name);
    Request r;
    r.add(form.name, 1);
    EXPECT_EQ(r.send(form.send), 1);
    EXPECT_TRUE(entry_exists(form.name));
  }
  // And the same for a commit through the library.
  make_registry();
  for (int use_mainloop : {0, 1}) {
    SCOPED_TRACE(use_mainloop);
    int updated = 0;
    std::string report;
    EXPECT_EQ(commit_cas(use_mainloop ? std::vector<const char *>{"corp-root"}
                                      : std::vector<const char *>{"corp-root", "partner/ca#2"},
                         use_mainloop, &updated, &report),
              0)
        << report;
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(entry_exists("partner%2Fca%232"), use_mainloop == 0);
  }
  for (int fd : idle) close(fd);
  EXPECT_FALSE(entry_exists("never"));
}

TEST_F(Service, RefusesClientsOverTheCap) {
  ASSERT_NO_FATAL_FAILURE(start({"--max-clients", "2", "--client-timeout", "60000"}));
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  Request first;  // once answered, the start's probe has gone too
  first.add("a", 1);
  ASSERT_EQ(first.send(), 1);
  // The service accepts in the order of connection: two held, the third
  // refused at once.
  const int open[] = {connect_unix(socket_path()), connect_unix(socket_path())};
  const int third = connect_unix(socket_path());
  ASSERT_GE(third, 0);
  EXPECT_EQ(read_to_end(third), "");
  close(third);
  // The line follows the refusal's audit record, which is synced first.
  EXPECT_TRUE(log_shows("2 clients are connected, the most that --max-clients allows")) << log();
  for (int fd : open) close(fd);
  // Served again once the others have gone.
  bool served = false;
  for (int attempt = 0; attempt < 1000 && !served; ++attempt) {
    Request r;
    r.add("b", 1);
    served = r.send() == 1;
    if (!served) g_usleep(10 * 1000);
  }
  EXPECT_TRUE(served);
}

// The service stopped past its client's timeout: the client reports a
// failure, and the request still queued in the socket when the service goes
// on is refused, not applied.
class StoppedService : public Service, public ::testing::WithParamInterface<SendForm> {};

TEST_P(StoppedService, AppliesNothingItsClientGaveUpOn) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  Request before;
  before.add("kept", 1);
  ASSERT_EQ(before.send(), 1);
  const std::set<std::string> unchanged = entries();

  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "200", 1);
  ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
  Request r;
  r.add("partner/ca#2", 1).add("kept", 0);
  EXPECT_EQ(r.send(GetParam().send), -1);
  ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
  EXPECT_TRUE(log_shows("2 ops: refused, its client")) << log();
  EXPECT_EQ(entries(), unchanged);

  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  Request after;
  after.add("later", 1);
  EXPECT_EQ(after.send(GetParam().send), 1);
  EXPECT_TRUE(entry_exists("later"));
  EXPECT_FALSE(entry_exists("partner%2Fca%232"));
}

// The same through the library, as a CA added to a client event set: the
// commit fails with its report, and neither the set file nor the set's
// directory changes, then or once the service goes on.
TEST_P(StoppedService, CommitThatTimedOutChangesNothing) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  const std::string set_file = read_set_file();
  const std::set<std::string> unchanged = entries();

  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "200", 1);
  ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
  const int use_mainloop = GetParam().send == cert_msg_send_req_mainloop ? 1 : 0;
  int updated = -1;
  std::string report;
  EXPECT_EQ(commit_cas({"corp-root", "partner/ca#2"}, use_mainloop, &updated, &report), 1);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(report, "Error configuring certs");
  ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
  EXPECT_TRUE(log_shows("1 ops: refused, its client")) << log();
  EXPECT_EQ(entries(), unchanged);
  EXPECT_EQ(read_set_file(), set_file);
}

// The client waits a grace beyond its deadline for the answer: a service
// that goes on only after the deadline refuses the request as late, and
// the client hears so instead of finding no answer.
TEST_P(StoppedService, ItsClientWaitsForTheAnswerPastItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
  constexpr int kTimeoutMs = 300;
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
  int result = -2;
  int reason = -1;
  const gint64 sent = g_get_monotonic_time();
  std::thread client([&] {
    Request r;
    r.add("late", 1);
    result = r.send(GetParam().send);
    reason = cert_msg_last_reason();
  });
  // Well past the deadline, and well within the grace.
  while (g_get_monotonic_time() < sent + (kTimeoutMs + 700) * 1000) g_usleep(10 * 1000);
  ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
  client.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reason, CERT_MSG_REASON_TIME_UP);
  EXPECT_TRUE(log_shows("1 ops: refused, its client stopped waiting")) << log();
  EXPECT_FALSE(entry_exists("late"));
}

INSTANTIATE_TEST_SUITE_P(Forms, StoppedService, ::testing::ValuesIn(kSendForms),
                         testing_support::form_name);

// A client that hangs up after its whole request came in has given up too.
TEST_F(Service, RefusesARequestWhoseClientHungUp) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
  const int fd = connect_unix(socket_path());
  const std::string request = frame(payload(5, 1, op(1, "gone")));
  ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
  close(fd);
  ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
  EXPECT_TRUE(log_shows("1 ops: refused, its client hung up")) << log();
  EXPECT_FALSE(entry_exists("gone"));
}

TEST_F(Service, SixteenClientsAtOnceLoseNoOperation) {
  ASSERT_NO_FATAL_FAILURE(start());
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "60000", 1);
  constexpr int kClients = 16;
  constexpr int kOps = 8;
  std::set<std::string> expected;
  for (int enable : {1, 0}) {
    int answers[kClients] = {};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([c, enable, &answers] {
        Request r;
        for (int i = 0; i < kOps; ++i)
          r.add("c" + std::to_string(c) + "-" + std::to_string(i), enable);
        answers[c] = r.send(c % 2 == 0 ? cert_msg_send_req : cert_msg_send_req_mainloop);
      });
      if (enable == 1) {
        for (int i = 0; i < kOps; ++i)
          expected.insert("c" + std::to_string(c) + "-" + std::to_string(i));
      }
    }
    for (std::thread &client : clients) client.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(answers[c], 1) << "client " << c;
    EXPECT_EQ(entries(), enable == 1 ? expected : std::set<std::string>{});
  }
}

// A client event set of 100,000 CA ids of 64 bytes fits one request.
TEST_F(Service, TakesARequestOfOneHundredThousandLongIds) {
  ASSERT_NO_FATAL_FAILURE(start());
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "240000", 1);
  Request r;
  for (int i = 0; i < 100000; ++i) {
    std::string id = std::to_string(i);
    id.resize(64, 'x');
    r.add(id, 0);
  }
  r.add("last", 1);
  EXPECT_EQ(r.send(), 1);
  EXPECT_EQ(entries(), std::set<std::string>{"last"});
}

TEST_F(Service, StopsOnEverySignalThatWouldEndItAndRemovesItsSocket) {
  const struct {
    int number;
    const char *name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},
                 {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                 {SIGALRM, "SIGALRM"}};
  for (const auto &s : signals) {
    SCOPED_TRACE(s.name);
    ASSERT_NO_FATAL_FAILURE(start());
    const int idle = connect_unix(socket_path());  // a client in session does not hold it up
    EXPECT_EQ(service_.stop(s.number), 0);
    EXPECT_FALSE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
    close(idle);
  }
  // A client that hangs up on its reply costs the service nothing (SIGPIPE).
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_unix(socket_path());
    const std::string request = frame(payload(5, 1, op(1, "a")));
    ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
    close(fd);
  }
  Request r;
  r.add("b", 1);
  EXPECT_EQ(r.send(), 1);
  EXPECT_EQ(service_.stop(SIGTERM), 0);
}

TEST_F(Service, ReplacesOnlyAStaleSocket) {
  const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  close(stale);
  ASSERT_NO_FATAL_FAILURE(start());

  // A second service finds the first one listening and leaves it alone.
  EXPECT_EQ(run_to_end({}), 1);
  Request r;
  r.add("a", 1);
  EXPECT_EQ(r.send(), 1);
  EXPECT_EQ(service_.stop(SIGTERM), 0);

  testing_support::write_file(socket_path(), "not a socket");
  EXPECT_EQ(run_to_end({}), 1);
  EXPECT_EQ(testing_support::read_file(socket_path()), "not a socket");
}

TEST_F(Service, SocketTakesTheGivenGroupAndMode) {
  const gid_t gid = getgid();
  const struct group *entry = getgrgid(gid);
  ASSERT_NE(entry, nullptr);
  const std::string name = entry->gr_name;
  struct Case {
    std::vector<std::string> args;
    mode_t mode;
  } cases[] = {{{}, 0660},
               {{"--socket-mode", "0600", "--socket-group", name}, 0600},
               {{"--socket-mode", "666", "--socket-group", std::to_string(gid)}, 0666}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    struct stat st;
    ASSERT_EQ(lstat(socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(service_.stop(SIGTERM), 0);
  }
  for (const std::vector<std::string> &bad : {std::vector<std::string>{"--socket-mode", "0999"},
                                              {"--socket-mode", "1777"},
                                              {"--socket-mode", "rw"},
                                              {"--socket-group", "no-such-group-here"},
                                              {"--max-clients", "0"}}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(run_to_end(bad), 2);
    EXPECT_FALSE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
  }
}

struct Op {
  std::string id;
  int enable;
  std::string path;
};

// What a client running as uid gets from the service for a request of ops:
// the reply's result, or -1 when it is not answered; a "not applied" must
// say that the client may not change one of the sets.
int send_as(uid_t uid, const std::vector<Op> &ops) {
  const pid_t child = fork();
  if (child == 0) {
    // Group 0 keeps the socket (mode 0660) reachable, so that only the
    // service's own checks can turn the client away.
    if (setgid(0) != 0 || setuid(uid) != 0) _exit(100);
    Request r;
    for (const Op &op : ops) r.add(op.id, op.enable, op.path.c_str());
    const int result = r.send();
    if (result == 0 && cert_msg_last_reason() != CERT_MSG_REASON_NOT_PERMITTED) _exit(102);
    _exit(result < 0 ? 101 : result);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 100) << "cannot change the uid";
  return WEXITSTATUS(status) == 101 ? -1 : WEXITSTATUS(status);
}

// A peer other than root and the service's uid changes only the set
// directories that it owns: a request with any other op is refused whole,
// and --allow-uid, when given, narrows who is served at all.
TEST_F(Service, EachPeerChangesOnlyItsOwnSets) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  const std::string own = "s/client/http/1";
  const std::string own_dir = cert_root() + own;
  ASSERT_EQ(g_mkdir_with_parents((own_dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(chown(own_dir.c_str(), 65534, 0), 0);
  ASSERT_EQ(chown((own_dir + "/sub").c_str(), 65534, 0), 0);
  testing_support::write_file(set_dir() + "/c0", "");
  const std::vector<Op> mine = {{"mine", 1, own}};
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<Op> ops;
    int result;
    const char *line;  // in the log, when not null
  } cases[] = {
      {"its own set, no --allow-uid", {}, mine, 1, nullptr},
      {"its own set, allowed", {"--allow-uid", "65534"}, mine, 1, nullptr},
      {"not among --allow-uid",
       {"--allow-uid", "65533"},
       mine,
       -1,
       "refused a client: its uid is not one of --allow-uid"},
      {"root's set",
       {},
       {{"c0", 0, kSetPath}, {"c1", 1, kSetPath}},
       0,
       "2 ops: refused, uid 65534 may not change s/client/http/0 (its set directory belongs to "
       "uid 0)"},
      {"its own set, then root's",
       {},
       {{"mine", 1, own}, {"c1", 1, kSetPath}},
       0,
       "may not change s/client/http/0"},
      {"a directory above the sets",
       {},
       {{"x", 1, "s/client"}},
       0,
       "may not change s/client (its set directory belongs to uid 0)"},
      {"a directory of its own below its set",
       {},
       {{"x", 1, own + "/sub"}},
       0,
       "may not change s/client/http/1/sub (its set directory belongs to uid 65534)"},
      {"no directory",
       {},
       {{"x", 1, "s/client/http/9"}},
       0,
       "may not change s/client/http/9 (no set directory)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    EXPECT_EQ(send_as(65534, c.ops), c.result);
    EXPECT_EQ(entries(), std::set<std::string>{"c0"});
    EXPECT_EQ(g_file_test((own_dir + "/mine").c_str(), G_FILE_TEST_EXISTS), c.result == 1);
    EXPECT_FALSE(g_file_test((own_dir + "/sub/x").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(service_.stop(SIGTERM), 0);
    if (c.line != nullptr) {
      EXPECT_NE(log().find(c.line), std::string::npos) << log();
    }
    testing_support::remove_tree(own_dir + "/mine");
  }
}

// Started as a service manager starts it: a bound, listening socket handed
// over as fd 3 with LISTEN_FDS and LISTEN_PID, and no systemd running.
TEST_F(Service, ServesTheSocketHandedOverByTheServiceManager) {
#ifndef CERTSVC_SOCKET_ACTIVATION
  GTEST_SKIP() << "certsvc was built without libsystemd";
#else
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  // --socket would bind elsewhere; the handed-over socket wins.
  ASSERT_NO_FATAL_FAILURE(start({"--socket", base() + "/unused.sock"}, listener));
  close(listener);
  // The socket took connections before the service started: its log says
  // when it has.
  EXPECT_TRUE(log_shows("listening on the socket handed over by the service manager")) << log();
  EXPECT_FALSE(g_file_test((base() + "/unused.sock").c_str(), G_FILE_TEST_EXISTS));
  for (const SendForm &form : kSendForms) {
    Request r;
    r.add(form.name, 1);
    EXPECT_EQ(r.send(form.send), 1);
    EXPECT_TRUE(entry_exists(form.name));
  }
  // The socket is the manager's: it stays when the service stops.
  EXPECT_EQ(service_.stop(SIGTERM), 0);
  EXPECT_TRUE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
#endif
}

// What a client half-closed after its request still reads, and the bytes it
// sends after its request: read and dropped, the connection ended by a close
// (a read of 0), never a reset.
TEST_F(Service, ServesHalfClosedClientsAndDropsTrailingBytes) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char *name;
    std::string trailing;
    bool half_close;
    // The service stopped until the request and the half-close are both
    // in, so that it always finds the client half-closed when it reads.
    bool stopped = false;
  } cases[] = {{"half-closed", "", true},
               {"half-closed before the service reads", "", true, true},
               {"a second request after the first", frame(payload(5, 1, op(1, "b"))), false},
               {"a megabyte of garbage, then half-closed", std::string(1 << 20, 'x'), true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_unix(socket_path());
    ASSERT_GE(fd, 0);
    const std::string bytes = frame(payload(5, 1, op(1, "a"))) + c.trailing;
    if (c.stopped) {
      ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
    }
    std::thread writer([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (c.half_close) shutdown(fd, SHUT_WR);
    });
    if (c.stopped) {
      writer.join();
      ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
    }
    timeval bound = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string answer;
    char buffer[64];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(n));
    const int error = n < 0 ? errno : 0;
    if (writer.joinable()) writer.join();
    EXPECT_EQ(answer, kApplied);
    EXPECT_EQ(n, 0) << strerror(error);
    close(fd);
    EXPECT_EQ(entries(), std::set<std::string>{"a"});
    testing_support::remove_tree(set_dir() + "/a");
  }
}

// Started together, one of two services takes the socket and the other
// exits at once; neither removes a socket file that it did not bind.
TEST_F(Service, OneServicePerSocket) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    CertsvcProcess first(CERTSVC_PATH);
    CertsvcProcess second(CERTSVC_PATH);
    CertsvcProcess::Options options;
    options.log_path = log_path();
    ASSERT_TRUE(first.start(options));
    ASSERT_TRUE(second.start(options));
    // One of them exits with 1; the other answers.
    int exits = 0;
    for (int i = 0; i < 3000 && exits == 0; ++i) {
      for (CertsvcProcess *p : {&first, &second}) {
        const int status = p->exit_status_if_ended();
        if (status >= 0) {
          ++exits;
          EXPECT_EQ(status, 1);
        }
      }
      if (exits == 0) g_usleep(1000);
    }
    EXPECT_EQ(exits, 1);
    CertsvcProcess &running = first.running() ? first : second;
    ASSERT_TRUE(running.wait_until_listening(socket_path())) << log();
    Request r;
    r.add("a", 1);
    EXPECT_EQ(r.send(), 1);
    EXPECT_EQ(running.stop(SIGTERM), 0);
    EXPECT_FALSE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
  }
  EXPECT_NE(log().find("another certsvc serves this socket"), std::string::npos) << log();

  // A socket bound in the service's place after it started stays when it
  // stops, also when it has the inode number that the service's had.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(unlink(socket_path().c_str()), 0);
  const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(other, 4), 0);
  EXPECT_EQ(service_.stop(SIGTERM), 0);
  EXPECT_TRUE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
  const int fd = connect_unix(socket_path());
  EXPECT_GE(fd, 0);
  close(fd);
  close(other);
}

// Refusals that an administrator must hear of are logged without --verbose.
TEST_F(Service, LimitAndVersionRefusalsAreLoggedWithoutVerbose) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string long_path(16u << 20, 'p');
  struct Case {
    const char *name;
    std::string bytes;
    const char *line;
  } cases[] = {
      {"64 MiB and one byte", std::string("CSRQ\0\0\0\3\x04\0\0\x01", 12),
       "refused, a request payload of 67108865 bytes (from 16 to 67108864)"},
      {"protocol version 5", frame(payload(5, 1, op(1, "a")), 5),
       "refused a request of protocol version 5; this service speaks versions 3 to 4"},
      {"a path of 16 MiB", frame(payload(5, 2, op(1, "a") + op(1, "b", long_path))),
       "2 ops: refused, the path of op 2 is longer than 4095 bytes"},
      {"an id of 5000 bytes", frame(payload(5, 1, op(1, std::string(5000, 'i')))),
       "is longer than 4096 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_unix(socket_path());
    ASSERT_GE(fd, 0);
    std::thread writer([&] { send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL); });
    const std::string answer = read_to_end(fd);
    writer.join();
    close(fd);
    EXPECT_TRUE(log_shows(c.line)) << log();
    EXPECT_TRUE(answer.empty() || answer == reply(0, 4)) << testing::PrintToString(answer);
    EXPECT_TRUE(entries().empty());
  }
}

// --max-ops holds at the fixed part of the payload: a request of one op
// more is answered before the rest of it is sent, and nothing of it is
// applied; one of exactly --max-ops ops is applied.
TEST_F(Service, ARequestOfMoreOpsThanMaxOpsIsRefusedBeforeItsRest) {
  ASSERT_NO_FATAL_FAILURE(start({"--max-ops", "3", "--client-timeout", "60000"}));
  std::string ops;
  for (const char *id : {"a", "b", "c"}) ops += op(1, id);
  const int fd = connect_unix(socket_path());
  ASSERT_GE(fd, 0);
  // The header announces the whole payload; only its fixed part is sent.
  const std::string whole = frame(payload(5, 4, ops + op(1, "d")));
  const size_t fixed = 12 + 16;
  ASSERT_EQ(write(fd, whole.data(), fixed), ssize_t(fixed));
  char answer[20];
  timeval bound = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), 20);
  EXPECT_EQ(std::string(answer, 20), reply(0, 4));
  close(fd);
  EXPECT_TRUE(log_shows("4 ops: refused, more than 3 ops, the most that --max-ops allows"))
      << log();
  EXPECT_TRUE(entries().empty());
  const int exact = connect_unix(socket_path());
  const std::string three = frame(payload(5, 3, ops));
  ASSERT_EQ(write(exact, three.data(), three.size()), ssize_t(three.size()));
  EXPECT_EQ(read_to_end(exact), kApplied);
  close(exact);
  EXPECT_EQ(entries(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(run_to_end({"--max-ops", "0"}), 2);
  EXPECT_EQ(run_to_end({"--max-ops-per-uid-minute", "-1"}), 2);
}

TEST_F(Service, PrintsItsVersionAndRefusesATimeoutOfZero) {
  EXPECT_EQ(run_to_end({"--version"}), 0);
  EXPECT_NE(log().find("certsvc 1."), std::string::npos) << log();
  for (const char *bad : {"0", "-5"}) {
    EXPECT_EQ(run_to_end({"--client-timeout", bad}), 2);
    EXPECT_FALSE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
  }
  EXPECT_EQ(run_to_end({"--reserved-clients", "8", "--max-clients", "8"}), 2);
}

// A request too large to be applied before its client's deadline: the
// client fails, and the service undoes what it applied, so that the
// directory is as before.
TEST_F(Service, ARequestWhoseTimeRunsOutWhileAppliedIsUndone) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  testing_support::write_file(set_dir() + "/kept", "");
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "100", 1);
  Request r;
  for (int i = 0; i < 60000; ++i) r.add("id" + std::to_string(i), 1);
  r.add("kept", 0);
  EXPECT_NE(r.send(), 1);
  // A slow client (under valgrind, say) may pass its deadline before the
  // request is even sent whole: then it is refused before it starts.
  EXPECT_TRUE(log_shows_one_of({"60001 ops: not applied, its client stopped waiting before op",
                                "60001 ops: refused, its client stopped waiting"}))
      << log();
  EXPECT_EQ(entries(), std::set<std::string>{"kept"});
}

// An entry that cannot be made (the set's owner planted a directory in its
// place) fails the commit, and nothing of it stays.
TEST_F(Service, ACommitWithOneEntryThatCannotBeMadeAppliesNothing) {
  ASSERT_NO_FATAL_FAILURE(start({"--verbose"}));
  write_properties("[c0]\ntype=ca\n[c1]\ntype=ca\n[c2]\ntype=ca\n");
  write_set_file(std::string("[web]\npath=") + kSetPath + "\nuid=0\n");
  ASSERT_EQ(mkdir((set_dir() + "/c1").c_str(), 0755), 0);
  const std::string set_file = read_set_file();
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  int updated = -1;
  std::string report;
  EXPECT_EQ(commit_cas({"c0", "c1", "c2"}, 0, &updated, &report), 1);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(report, "Error configuring certs");
  EXPECT_EQ(cert_msg_last_reason(), CERT_MSG_REASON_NOT_APPLIED);
  EXPECT_EQ(entries(), std::set<std::string>{"c1"});
  EXPECT_EQ(read_set_file(), set_file);
  EXPECT_NE(log().find("3 ops: not applied, op 2 (for s/client/http/0) failed"), std::string::npos)
      << log();
}

// The resident memory of a process, in KiB (0 when it cannot be read).
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Incomplete requests hold no more than the budget: one whose announced
// payload does not fit is refused at its header, its bytes read and
// dropped, and the service's memory stays within the budget.
TEST_F(Service, IncompleteRequestsBeyondTheBudgetAreRefusedAtTheirHeader) {
  constexpr uint32_t kPayload = 4u << 20;
  ASSERT_NO_FATAL_FAILURE(start({"--max-incomplete-bytes", std::to_string(4 * kPayload),
                                 "--max-incomplete-bytes-per-uid", std::to_string(kPayload)}));
  const long before = rss_kib(service_.pid());
  constexpr int kClients = 12;
  std::vector<int> fds;
  std::vector<std::thread> writers;
  // A header that announces kPayload bytes, and all of them but the last.
  std::string bytes("CSRQ\0\0\0\3", 8);
  put_u32(&bytes, kPayload);
  bytes += std::string(kPayload - 1, '\0');
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(connect_unix(socket_path()));
    ASSERT_GE(fds.back(), 0);
    writers.emplace_back([fd = fds.back(), &bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
  }
  for (std::thread &writer : writers) writer.join();
  // Eight are refused and answered; four are held.
  std::set<int> answered;
  for (int round = 0; round < 3000 && answered.size() < kClients - 4; ++round) {
    for (int fd : fds) {
      pollfd p = {fd, POLLIN, 0};
      if (answered.count(fd) || poll(&p, 1, 0) != 1) continue;
      char answer[20];
      EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), 20);
      EXPECT_EQ(std::string(answer, 20), reply(0, 4));
      answered.insert(fd);
    }
    g_usleep(10 * 1000);
  }
  EXPECT_EQ(answered.size(), size_t{kClients - 4});
  const long held = rss_kib(service_.pid()) - before;
  EXPECT_LT(held, 4 * long{kPayload} / 1024 + 4096) << "KiB held beyond the start";
  for (int fd : fds) close(fd);
  EXPECT_NE(log().find("bytes at its header: it would take the bytes held in incomplete "
                       "requests past 16777216, the most that --max-incomplete-bytes allows"),
            std::string::npos)
      << log();
}

// Waits (boundedly) until the service has read everything sent on fd.
bool read_by_service(int fd) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0) {
      // Where the call is not there (an emulator), a generous pause stands
      // in for it.
      g_usleep(G_USEC_PER_SEC);
      return true;
    }
    if (queued == 0) return true;
    g_usleep(10 * 1000);
  }
  return false;
}

// The peak resident memory of a process since it was last reset, in KiB
// (0 when it cannot be read).
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

bool reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// The buffer of a payload that fits the budget is reserved whole at its
// header: it never grows by copying, which would hold the old buffer and
// the new one at once (twice the payload, for one just past a power of
// two).
TEST_F(Service, AnAdmittedPayloadIsReservedWholeAtItsHeader) {
  ASSERT_NO_FATAL_FAILURE(start({"--client-timeout", "60000"}));
  constexpr uint32_t kPayload = (8u << 20) + (64u << 10);
  std::string bytes("CSRQ\0\0\0\3", 8);
  put_u32(&bytes, kPayload);
  bytes += std::string(kPayload - 1, '\0');
  if (!reset_peak(service_.pid())) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const long before = rss_kib(service_.pid());
  const int fd = connect_unix(socket_path());
  ASSERT_GE(fd, 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  writer.join();
  ASSERT_TRUE(read_by_service(fd));
  const long rise = peak_kib(service_.pid()) - before;
  EXPECT_GT(rise, long{kPayload} / 1024 / 2) << "the bytes were not kept";
  EXPECT_LT(rise, long{kPayload} / 1024 * 3 / 2) << "KiB at the peak beyond the start";
  close(fd);
}

// Runs f in a child as uid, group 0 (which reaches the socket); its exit
// status, 100 when the uid cannot be taken.
template <typename F>
int as_uid(uid_t uid, F f) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(0) != 0 || setuid(uid) != 0) _exit(100);
    _exit(f());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A uid that holds all the connections it may still leaves root served.
TEST_F(Service, OneUidAtItsConnectionCapLeavesRootServed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  ASSERT_NO_FATAL_FAILURE(
      start({"--max-clients", "32", "--max-clients-per-uid", "8", "--client-timeout", "60000"}));
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string path = socket_path();
  const pid_t holder = fork();
  if (holder == 0) {
    if (setgid(0) != 0 || setuid(65534) != 0) _exit(100);
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) held.push_back(connect_unix(path));
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(101);
    (void)!read(done[0], &c, 1);  // until the test is done
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(log_shows("the most that --max-clients-per-uid allows")) << log();
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  for (int i = 0; i < 10; ++i) {
    Request r;
    r.add("root" + std::to_string(i), 1);
    EXPECT_EQ(r.send(), 1);
  }
  ASSERT_EQ(write(done[1], &c, 1), 1);
  waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_EQ(entries().size(), 10u);
}

// Whether the service has closed fd (a refused connection: the client reads
// the end at once, or a reset when the service left bytes of it unread),
// waiting up to wait_ms for it.
bool closed_by_service(int fd, int wait_ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Waits (boundedly) until the service holds no connection on path: no
// socket of that address is left in the kernel's table but the listener
// (the sockets that a listener accepts, or has yet to, carry its address).
bool no_connections_held(const std::string &path) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    int connected = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string num, refs, protocol, flags, type, state, inode, address;
      fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> address;
      // Every socket of the address but the listener (flag __SO_ACCEPTCON):
      // those accepted, and those still in its backlog.
      // The service binds its socket under a temporary name, PATH.PID, and
      // renames it: the table has the name it was bound at.
      const bool ours = address == path || address.rfind(path + ".", 0) == 0;
      connected += ours && flags != "00010000" ? 1 : 0;
    }
    if (connected == 0) return true;
    g_usleep(10 * 1000);
  }
  return false;
}

// The caps on connections of peers other than root, each at its bound: a
// uid opens connections one after the other, and exactly the first `held`
// of them are kept (the next is closed at once); root then still connects
// and is served.
TEST_F(Service, ConnectionCapsHoldAtTheirBoundForPeersOtherThanRoot) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int held;
    const char *line;
  } cases[] = {
      {"--max-clients-per-uid",
       {"--max-clients", "32", "--max-clients-per-uid", "8"},
       8,
       "8 clients are connected, the most that --max-clients-per-uid allows"},
      // The reserve is kept back from every peer but root and the service's
      // uid, whatever its own cap.
      {"the reserve",
       {"--max-clients", "8", "--reserved-clients", "2", "--max-clients-per-uid", "16"},
       6,
       "6 clients are connected, the most that --max-clients less --reserved-clients allows"},
  };
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--client-timeout", "60000"});
    ASSERT_NO_FATAL_FAILURE(start(args));
    // The start's probe gone, so that the uid's connections alone count.
    ASSERT_TRUE(no_connections_held(socket_path()));
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string path = socket_path();
    const int held = c.held;
    const pid_t holder = fork();
    if (holder == 0) {
      if (setgid(0) != 0 || setuid(65534) != 0) _exit(100);
      std::vector<int> fds;
      for (int i = 0; i <= held; ++i) fds.push_back(connect_unix(path));
      // Accepted in the order of connection: once the last is closed, the
      // service has decided on every one before it.
      char result = closed_by_service(fds.back(), 20000) ? 0 : 2;
      for (int i = 0; i < held; ++i)
        if (closed_by_service(fds[static_cast<size_t>(i)], 0)) result = 1;
      if (write(ready[1], &result, 1) != 1) _exit(101);
      (void)!read(done[0], &result, 1);  // until the test is done
      _exit(0);
    }
    char result = 9;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 0) << (result == 1 ? "a connection within the cap was closed"
                                         : "the connection over the cap was kept");
    EXPECT_TRUE(log_shows(c.line)) << log();
    // Root is served beside them.
    Request r;
    r.add("root", 1);
    EXPECT_EQ(r.send(), 1);
    EXPECT_TRUE(entry_exists("root"));
    ASSERT_EQ(write(done[1], &result, 1), 1);
    waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_EQ(service_.stop(SIGTERM), 0);
    testing_support::remove_tree(set_dir() + "/root");
  }
}

// A connection to the socket made by a child running as uid (group 0,
// which reaches the socket) and handed to this process: the service reads
// the child's credentials, fixed at the connect. -1 when it failed.
int connect_as(uid_t uid, const std::string &path) {
  if (uid == 0) return connect_unix(path);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(0) != 0 || setuid(uid) != 0) _exit(100);
    const int fd = connect_unix(path);
    char byte = 0;
    iovec iov = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof fd);
    _exit(fd >= 0 && sendmsg(pair[1], &message, 0) == 1 ? 0 : 101);
  }
  close(pair[1]);
  char byte = 0;
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int fd = -1;
  if (recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&message) != nullptr)
    memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return fd;
}

// The incomplete-bytes budgets as peers other than root meet them: one uid
// holds at most its own room, all of them together the total less one
// uid's room, which is left for root. Each request is a header and the
// fixed part of its payload, sent once the one before it was read, so that
// each is decided on what the ones before it hold.
TEST_F(Service, IncompleteBytesBudgetsHoldForPeersOtherThanRoot) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  constexpr uint32_t kPayload = 100000;
  ASSERT_NO_FATAL_FAILURE(start({"--max-incomplete-bytes", std::to_string(3 * kPayload),
                                 "--max-incomplete-bytes-per-uid", std::to_string(kPayload),
                                 "--client-timeout", "60000"}));
  std::string bytes("CSRQ\0\0\0\3", 8);
  put_u32(&bytes, kPayload);
  bytes += payload(5, 1, "");
  struct Case {
    const char *name;
    uid_t uid;
    const char *refused_by;  // nullptr: held
  } cases[] = {
      {"a uid's first", 65534, nullptr},
      {"the same uid's second", 65534, "past 100000, the most that --max-incomplete-bytes-per-uid"},
      {"another uid's", 65533, nullptr},
      {"a third uid's, past the room shared", 65532,
       "past 200000, the most that --max-incomplete-bytes allows"},
      {"root's, in the room left", 0, nullptr},
      {"root's, past the total", 0, "past 300000, the most that --max-incomplete-bytes allows"},
  };
  std::vector<int> held;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_as(c.uid, socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_TRUE(read_by_service(fd));
    if (c.refused_by == nullptr) {
      held.push_back(fd);
      continue;
    }
    timeval bound = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char answer[20];
    EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), 20);
    EXPECT_EQ(std::string(answer, 20), reply(0, 4));
    close(fd);
    EXPECT_TRUE(log_shows(c.refused_by)) << log();
  }
  // The held ones were never answered: each would have had its answer by now.
  for (int fd : held) {
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    close(fd);
  }
}

// Waits (boundedly) until the child pid stops; false when it did not.
bool wait_until_stopped(pid_t pid) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (got == pid && WIFSTOPPED(status)) return true;
    if (got != 0) return false;
    g_usleep(10 * 1000);
  }
  return false;
}

// At most --accepts-per-turn connections are taken in one turn of the loop.
// With 1, a backlog of connections that each carry a request is taken one a
// turn: the first request starts while most of the others still wait to be
// taken (here to be refused, over --max-clients). Taken all in one turn,
// every connection past the cap would have been refused before it.
TEST_F(Service, TakesAtMostAcceptsPerTurnNewConnectionsInATurn) {
#ifndef ROZEDUZARI_TEST_CONTROLS
  GTEST_SKIP() << "certsvc stops itself at a point of a request only when built with the test "
                  "controls (ROZEDUZARI_TEST_CONTROLS)";
#endif
  setenv("CERTSVC_TEST_STOP_AT", "first-op", 1);
  start({"--accepts-per-turn", "1", "--max-clients", "2", "--reserved-clients", "0",
         "--client-timeout", "60000"});
  unsetenv("CERTSVC_TEST_STOP_AT");
  if (HasFatalFailure()) return;
  ASSERT_EQ(kill(service_.pid(), SIGSTOP), 0);
  ASSERT_TRUE(wait_until_stopped(service_.pid()));
  constexpr int kBacklog = 12;
  std::vector<int> fds;
  for (int i = 0; i < kBacklog; ++i) {
    fds.push_back(connect_unix(socket_path()));
    ASSERT_GE(fds.back(), 0);
    const std::string request = frame(payload(5, 1, op(1, "c" + std::to_string(i))));
    ASSERT_EQ(write(fds.back(), request.data(), request.size()), ssize_t(request.size()));
  }
  ASSERT_EQ(kill(service_.pid(), SIGCONT), 0);
  // It stops itself at the first op of the first request.
  ASSERT_TRUE(wait_until_stopped(service_.pid()));
  int closed = 0;
  for (int fd : fds) closed += closed_by_service(fd, 0) ? 1 : 0;
  // A turn to take each of the two held, one to read a request, one to
  // start it: a few refused meanwhile, not the ten past the cap.
  EXPECT_LE(closed, kBacklog / 2);
  EXPECT_EQ(service_.stop(SIGKILL), 128 + SIGKILL);
  for (int fd : fds) close(fd);
}

// A uid that the service refuses, connecting and closing as fast as it can
// (for a bounded time), costs the others no answer.
TEST_F(Service, ARefusedUidsConnectFloodLeavesCommitsAnswered) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  ASSERT_NO_FATAL_FAILURE(start({"--allow-uid", "65533"}));
  make_registry();
  const std::string path = socket_path();
  std::vector<pid_t> flooders;
  for (int i = 0; i < 4; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(0) != 0 || setuid(65534) != 0) _exit(100);
      const gint64 end = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
      while (g_get_monotonic_time() < end) {
        const int fd = connect_unix(path);
        if (fd >= 0) close(fd);
      }
      _exit(0);
    }
    flooders.push_back(child);
  }
  EXPECT_TRUE(log_shows("refused a client: its uid is not one of --allow-uid")) << log();
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "20000", 1);
  for (int i = 0; i < 5; ++i) {
    int updated = 0;
    std::string report;
    EXPECT_EQ(commit_cas(i % 2 ? std::vector<const char *>{"corp-root"}
                               : std::vector<const char *>{"corp-root", "partner/ca#2"},
                         0, &updated, &report),
              0)
        << report;
    EXPECT_EQ(updated, 1);
  }
  for (pid_t child : flooders) waitpid(child, nullptr, 0);
  EXPECT_TRUE(log_shows("more like it since the last such line")) << log();
}

// Detached, certsvc lets go of the descriptors of whoever started it, logs
// beside its socket and writes its pid there.
TEST_F(Service, DetachedItLeavesTheTerminalAndWritesItsPid) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  testing_support::ProgramArgv argv(CERTSVC_PATH, {"--verbose"});
  char **args = argv.get();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(args[0], args);
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The pipe ends once every process has let go of it: bounded, since a
  // service that kept it would hold it open.
  pollfd p = {out[0], POLLIN, 0};
  std::string said;
  char buffer[256];
  ssize_t n = 1;
  while (n > 0 && poll(&p, 1, 10000) == 1) {
    n = read(out[0], buffer, sizeof buffer);
    if (n > 0) said.append(buffer, size_t(n));
  }
  EXPECT_EQ(n, 0) << "the detached service still holds the starting terminal's output";
  close(out[0]);
  const std::string pid_path = base() + "/certsvc.pid";
  std::string pid_text;
  for (int i = 0; i < 3000 && pid_text.empty(); ++i) {
    pid_text = testing_support::read_file(pid_path);
    if (pid_text.empty()) g_usleep(1000);
  }
  const pid_t pid = static_cast<pid_t>(atol(pid_text.c_str()));
  ASSERT_GT(pid, 0) << said;
  Request r;
  r.add("a", 1);
  EXPECT_EQ(r.send(), 1);
  const std::string detached_log = testing_support::read_file(base() + "/certsvc.log");
  EXPECT_NE(detached_log.find("1 ops: applied"), std::string::npos) << detached_log;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !g_file_test(pid_path.c_str(), G_FILE_TEST_EXISTS) &&
           !g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS);
    if (!gone) g_usleep(10 * 1000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
