// The certificate service (certsvc) as its clients meet it: through the
// messaging library in both send forms, and by hand on its socket.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "certsvc_process.h"
#include "host_fixture.h"
#include "msg_request.h"
#include "platform/cert_msg.h"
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

// A request frame written by hand: magic, version, payload.
std::string frame(const std::string &payload, uint32_t version = 2, const char *magic = "CSRQ") {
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

const std::string kNotApplied("CSRP\0\0\0\2\0\0\0\4\0\0\0\0", 16);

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

  // Waits (boundedly) until the log holds text.
  bool log_shows(const std::string &text) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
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

    Request mixed;  // the failing op does not stop the others
    mixed.add("a", 0).add("x", 1, "s/missing/0").add("b c", 0);
    EXPECT_EQ(mixed.send(form.send), 0);
    EXPECT_TRUE(entries().empty());
  }
  EXPECT_NE(log().find("2 ops: applied\n"), std::string::npos) << log();
  EXPECT_NE(log().find("3 ops: refused, 1 of them failed (the others were applied)\n"),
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
      {"reply magic", frame(payload(5, 1, enable_a), 2, "CSRP")},
      {"protocol version 1", frame(payload(5, 1, enable_a), 1)},
      {"protocol version 3", frame(payload(5, 1, enable_a), 3)},
      {"the unversioned frame", std::string("CSRQ\0\0\0\x08\0\0\0\5\0\0\0\1", 16) + enable_a},
      {"payload shorter than its fixed part", frame(std::string(15, '\0'))},
      {"64 MiB and one byte announced", std::string("CSRQ\0\0\0\2\x04\0\0\x01", 12)},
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
      {"header only", std::string("CSRQ\0\0\0\2\0\0", 10)},
      {"payload cut short", frame(payload(5, 1, enable_a)).substr(0, 30)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_unix(socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    const std::string answer = read_to_end(fd);
    EXPECT_TRUE(answer.empty() || answer == kNotApplied) << testing::PrintToString(answer);
    close(fd);
    EXPECT_TRUE(entries().empty());
  }
  EXPECT_NE(log().find("refused a request of protocol version 3; this service speaks version 2"),
            std::string::npos)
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
  EXPECT_EQ(read_to_end(fd), std::string("CSRP\0\0\0\2\0\0\0\4\0\0\0\1", 16));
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
  EXPECT_NE(log().find("2 clients are connected, the most that --max-clients allows"),
            std::string::npos)
      << log();
  for (int fd : open) close(fd);
  // Served again once the others have gone.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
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

// What a client running as uid gets from the service: the reply's result, or
// -1 when it is not answered.
int send_as(uid_t uid) {
  const pid_t child = fork();
  if (child == 0) {
    // Group 0 keeps the socket (mode 0660) reachable, so that only the
    // service's own check can turn the client away.
    if (setgid(0) != 0 || setuid(uid) != 0) _exit(100);
    Request r;
    r.add("a", 1);
    const int result = r.send();
    _exit(result < 0 ? 101 : result);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 100) << "cannot change the uid";
  return WEXITSTATUS(status) == 101 ? -1 : WEXITSTATUS(status);
}

TEST_F(Service, ServesOnlyRootItsOwnUidAndAllowedUids) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  ASSERT_EQ(chmod(base().c_str(), 0750), 0);
  struct Case {
    std::vector<std::string> args;
    int result;
  } cases[] = {{{}, -1}, {{"--allow-uid", "65533", "--allow-uid", "65534"}, 1}};
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    EXPECT_EQ(send_as(65534), c.result);
    EXPECT_EQ(entry_exists("a"), c.result == 1);
    EXPECT_EQ(service_.stop(SIGTERM), 0);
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

}  // namespace
