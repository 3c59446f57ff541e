// The messaging library: requests answered in process, by a scripted peer on
// the service's socket, and by the real certificate service.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "platform/cert_msg.h"
#include "program_argv.h"
#include "vedevizevuZ_control.h"

namespace {

using SendFunction = int (*)(cert_msg **, cert_msg *);

struct SendForm {
  const char *name;
  SendFunction send;
};

const SendForm kSendForms[] = {{"cert_msg_send_req", cert_msg_send_req},
                               {"cert_msg_send_req_mainloop", cert_msg_send_req_mainloop}};

void PrintTo(const SendForm &form, std::ostream *out) { *out << form.name; }

std::string form_name(const ::testing::TestParamInfo<SendForm> &info) { return info.param.name; }

// What the library hands to cert_prm_get_int: four first members from the reply.
int reply_result(const cert_msg *reply) {
  return cert_prm_get_int(reply->body->ops->first->result);
}

// A request with the given operations (tags 0, 1, 2).
struct Request {
  Request() { EXPECT_EQ(cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET), 0); }
  ~Request() {
    cert_msg_destroy(req);
    cert_msg_destroy(reply);
  }
  Request &add(const char *id, int enable, const char *path) {
    EXPECT_EQ(cert_msg_add_op(req, 0, id, 1, enable, 2, path), 0);
    return *this;
  }
  cert_msg *req = nullptr;
  cert_msg *reply = nullptr;
};

sockaddr_un address_of(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A connected client socket, or -1.
int connect_to(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Messaging : public testing_support::HostTest {
 protected:
  std::string socket_path() const { return base() + "/certsvc.sock"; }
};

// In-process answers.

struct Seen {
  std::vector<std::string> ops;
  int answer = 1;
};

int record_ops(const cert_msg_control_op *ops, size_t n, void *data) {
  Seen *seen = static_cast<Seen *>(data);
  for (size_t i = 0; i < n; ++i)
    seen->ops.push_back(std::string(ops[i].enable ? "+" : "-") + ops[i].id + "@" + ops[i].path);
  return seen->answer;
}

class InProcess : public Messaging, public ::testing::WithParamInterface<SendForm> {};

TEST_P(InProcess, HandlerAnswersAndTheChainReachesItsResult) {
  Seen seen;
  cert_msg_control_set_handler(record_ops, &seen);
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    seen.answer = answer;
    Request r;
    r.add("a", 1, "event/client/http/0").add("b c", 0, "x/y");
    ASSERT_EQ(cert_msg_no_ops(r.req), 2);
    ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
    ASSERT_NE(r.reply, nullptr);
    EXPECT_EQ(reply_result(r.reply), answer);
  }
  const std::vector<std::string> expected = {"+a@event/client/http/0", "-b c@x/y"};
  EXPECT_EQ(seen.ops,
            std::vector<std::string>({expected[0], expected[1], expected[0], expected[1]}));
  ASSERT_EQ(cert_msg_control_sent_count(), 4u);
  EXPECT_STREQ(cert_msg_control_sent(3)->id, "b c");
  EXPECT_EQ(cert_msg_control_sent(3)->enable, 0);
  EXPECT_STREQ(cert_msg_control_sent(3)->path, "x/y");
  EXPECT_EQ(cert_msg_control_sent(4), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, InProcess, ::testing::ValuesIn(kSendForms), form_name);

TEST_F(Messaging, QueuesOnlyWellFormedOperations) {
  Request r;
  struct Case {
    int id_tag;
    const char *id;
    int enable_tag;
    int enable;
    int path_tag;
    const char *path;
  } refused[] = {
      {1, "a", 1, 1, 2, "p"},     {0, "a", 0, 1, 2, "p"},     {0, "a", 1, 1, 1, "p"},
      {0, nullptr, 1, 1, 2, "p"}, {0, "a", 1, 1, 2, nullptr}, {0, "a", 1, 2, 2, "p"},
  };
  for (const Case &c : refused)
    EXPECT_NE(cert_msg_add_op(r.req, c.id_tag, c.id, c.enable_tag, c.enable, c.path_tag, c.path),
              0);
  EXPECT_NE(cert_msg_add_op(nullptr, 0, "a", 1, 1, 2, "p"), 0);
  EXPECT_EQ(cert_msg_no_ops(r.req), 0);

  r.add("a", 1, "p").add("", 0, "q");
  ASSERT_EQ(cert_msg_no_ops(r.req), 2);
  const cert_msg_control_op *second = cert_msg_control_queued(r.req, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->id, "");
  EXPECT_EQ(second->enable, 0);
  EXPECT_STREQ(second->path, "q");
  EXPECT_EQ(cert_msg_control_queued(r.req, 2), nullptr);

  EXPECT_EQ(cert_msg_no_ops(nullptr), 0);
  EXPECT_EQ(cert_prm_get_int(nullptr), 0);
  cert_msg_destroy(nullptr);
}

TEST_F(Messaging, ArmedCallsFailAndLeaveTheirOutputsAlone) {
  Seen seen;
  cert_msg_control_set_handler(record_ops, &seen);
  cert_msg *const untouched = reinterpret_cast<cert_msg *>(&seen);

  cert_msg *req = untouched;
  cert_msg_control_fail("cert_msg_init", 1);
  EXPECT_NE(cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET), 0);
  EXPECT_EQ(req, untouched);

  Request r;
  cert_msg_control_fail("cert_msg_add_op", 2);
  r.add("a", 1, "p");
  EXPECT_NE(cert_msg_add_op(r.req, 0, "b", 1, 1, 2, "p"), 0);
  EXPECT_EQ(cert_msg_no_ops(r.req), 1);

  for (const SendForm &form : kSendForms) {
    SCOPED_TRACE(form.name);
    cert_msg_control_fail(form.name, 1);
    cert_msg *reply = untouched;
    EXPECT_NE(form.send(&reply, r.req), 0);
    EXPECT_EQ(reply, untouched);
    EXPECT_EQ(cert_msg_control_calls(form.name), 1);
  }
  EXPECT_TRUE(seen.ops.empty());
  EXPECT_EQ(cert_msg_control_sent_count(), 0u);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 2);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_add_op"), 2);
}

// A peer on the service's socket that reads one request and answers with a
// script of its own.

class ScriptedPeer {
 public:
  // Listens on path; once a request has come in, waits for release() when
  // hold is set, then writes reply and closes.
  ScriptedPeer(const std::string &path, std::string reply, bool hold = false)
      : reply_(std::move(reply)), held_(hold) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    held_ = false;
    stopping_ = true;
    thread_.join();
    close(listen_fd_);
  }
  void release() { held_ = false; }
  const std::string &request() const { return request_; }

 private:
  void serve() {
    pollfd p = {listen_fd_, POLLIN, 0};
    while (!stopping_ && poll(&p, 1, 10) == 0) {
    }
    if (stopping_) return;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    // The frame header says how long the request is.
    while (request_.size() < 8 || request_.size() < 8 + payload_length()) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    while (held_) g_usleep(1000);
    // The client may have given up already.
    if (!reply_.empty()) send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    close(fd);
  }
  size_t payload_length() const {
    const auto *p = reinterpret_cast<const unsigned char *>(request_.data()) + 4;
    return size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
  }

  std::string reply_;
  std::atomic<bool> held_;
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  std::string request_;
  std::thread thread_;
};

const std::string kApplied("CSRP\0\0\0\4\0\0\0\1", 12);

class OverTheSocket : public Messaging, public ::testing::WithParamInterface<SendForm> {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    setenv("VEDEVIZEVUZ_TIMEOUT_MS", "300", 1);
  }
  void TearDown() override {
    unsetenv("VEDEVIZEVUZ_TIMEOUT_MS");
    Messaging::TearDown();
  }
};

TEST_P(OverTheSocket, WritesTheDocumentedFrame) {
  ScriptedPeer peer(socket_path(), kApplied);
  Request r;
  r.add("ab", 1, "p/q").add("c", 0, "r");
  ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
  EXPECT_EQ(reply_result(r.reply), 1);
  const std::string expected(
      "CSRQ\0\0\0\x21"
      "\0\0\0\5\0\0\0\2"
      "\1\0\0\0\2ab\0\0\0\3p/q"
      "\0\0\0\0\1c\0\0\0\1r",
      8 + 33);
  EXPECT_EQ(peer.request(), expected);
  EXPECT_EQ(cert_msg_control_sent_count(), 2u);
}

TEST_P(OverTheSocket, RefusesEveryReplyButAWellFormedOne) {
  struct Case {
    const char *name;
    std::string reply;
  } cases[] = {
      {"closed without a reply", ""},
      {"short header", std::string("CSRP\0\0", 6)},
      {"wrong magic", std::string("CSRQ\0\0\0\4\0\0\0\1", 12)},
      {"payload longer than a result", std::string("CSRP\0\0\0\5\0\0\0\1\0", 13)},
      {"payload shorter than a result", std::string("CSRP\0\0\0\2\0\1", 10)},
      {"truncated result", std::string("CSRP\0\0\0\4\0\0", 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(socket_path(), c.reply);
    Request r;
    r.add("a", 1, "p");
    cert_msg *const untouched = reinterpret_cast<cert_msg *>(&r);
    r.reply = untouched;
    EXPECT_NE(GetParam().send(&r.reply, r.req), 0);
    EXPECT_EQ(r.reply, untouched);
    r.reply = nullptr;
    unlink(socket_path().c_str());
  }
  EXPECT_EQ(cert_msg_control_sent_count(), 0u);
}

TEST_P(OverTheSocket, FailsWithoutAServiceOrAnAnswer) {
  Request r;
  r.add("a", 1, "p");
  EXPECT_NE(GetParam().send(&r.reply, r.req), 0) << "no socket";
  EXPECT_EQ(r.reply, nullptr);

  // A service that takes the request and never answers: bounded by the timeout.
  ScriptedPeer silent(socket_path(), kApplied, /*hold=*/true);
  EXPECT_NE(GetParam().send(&r.reply, r.req), 0);
  EXPECT_EQ(r.reply, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, OverTheSocket, ::testing::ValuesIn(kSendForms), form_name);

struct Ticks {
  ScriptedPeer *peer;
  int count = 0;
};

gboolean tick(gpointer data) {
  Ticks *ticks = static_cast<Ticks *>(data);
  if (++ticks->count == 3) ticks->peer->release();
  return G_SOURCE_CONTINUE;
}

TEST_F(OverTheSocket, MainloopSendKeepsTheThreadDefaultContextRunning) {
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "10000", 1);
  // The peer answers only after a source of the waiting thread's own
  // context has run three times: without dispatching, the send times out.
  ScriptedPeer peer(socket_path(), kApplied, /*hold=*/true);
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Ticks ticks{&peer};
  GSource *source = g_timeout_source_new(1);
  g_source_set_callback(source, tick, &ticks, nullptr);
  g_source_attach(source, context);

  Request r;
  r.add("a", 1, "p");
  EXPECT_EQ(cert_msg_send_req_mainloop(&r.reply, r.req), 0);
  EXPECT_GE(ticks.count, 3);
  ASSERT_NE(r.reply, nullptr);
  EXPECT_EQ(reply_result(r.reply), 1);

  g_source_destroy(source);
  g_source_unref(source);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The real certificate service.

#ifdef CERTSVC_PATH
class Service : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    ASSERT_EQ(g_mkdir_with_parents((cert_root() + "s/client/http/0").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    Messaging::TearDown();
  }

  // Starts certsvc with extra arguments and waits until it answers.
  void start(std::vector<const char *> extra = {}) {
    testing_support::ProgramArgv argv(CERTSVC_PATH, {"--foreground"});
    for (const char *arg : extra) argv.add(arg);
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.get(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid_, &error))
        << error->message;
    for (;;) {
      ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "certsvc ended early";
      const int fd = connect_to(socket_path());
      if (fd >= 0) {
        close(fd);  // the service drops an empty client at once
        return;
      }
      g_usleep(5000);
    }
  }

  // Runs certsvc to its end, which must come at once with status.
  void start_and_expect_exit(int status) {
    testing_support::ProgramArgv argv(CERTSVC_PATH, {"--foreground"});
    int wait_status = 0;
    GError *error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.get(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                             nullptr, nullptr, nullptr, &wait_status, &error))
        << error->message;
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), status);
  }

  // Exit status of the service once it ends.
  int wait_for_exit() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool entry_exists(const char *name) const {
    return g_file_test((cert_root() + "s/client/http/0/" + name).c_str(), G_FILE_TEST_EXISTS);
  }

  int send(SendFunction send_function, Request &r) {
    cert_msg_destroy(r.reply);
    r.reply = nullptr;
    const int sent = send_function(&r.reply, r.req);
    return sent != 0 ? -1 : reply_result(r.reply);
  }

  GPid pid_ = 0;
};

TEST_F(Service, AppliesRequestsFromBothSendForms) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const SendForm &form : kSendForms) {
    SCOPED_TRACE(form.name);
    Request on;
    on.add("a", 1, "s/client/http/0").add("b c", 1, "s/client/http/0");
    EXPECT_EQ(send(form.send, on), 1);
    EXPECT_TRUE(entry_exists("a"));
    EXPECT_TRUE(entry_exists("b%20c"));

    Request mixed;  // the failing op does not stop the others
    mixed.add("a", 0, "s/client/http/0")
        .add("x", 1, "s/missing/0")
        .add("b c", 0, "s/client/http/0");
    EXPECT_EQ(send(form.send, mixed), 0);
    EXPECT_FALSE(entry_exists("a"));
    EXPECT_FALSE(entry_exists("b%20c"));
  }
}

TEST_F(Service, SurvivesMalformedRequestsAndStuckClients) {
  ASSERT_NO_FATAL_FAILURE(start({"--client-timeout", "200"}));
  const std::string requests[] = {
      std::string("GET / HTTP/1.0\r\n\r\n"),
      std::string("CSRQ\0\x20\0\0", 8),                   // 2 MiB announced
      std::string("CSRQ\0\0\0\x08\0\0\0\5\0\0\0\1", 16),  // one op promised, none given
      std::string("CSRQ\0\0\0\x08\0\0\0\4\0\0\0\0", 16),  // unknown type
      std::string("CSRQ\0\0\0\x11\0\0\0\5\0\0\0\1\2\0\0\0\0\0\0\0\0", 25),  // enable 2
      std::string("CSRQ\0\0\0\x08\0\0\0\5\0\x01\x86\xa1", 16),              // 100001 ops
  };
  for (const std::string &request : requests) {
    const int fd = connect_to(socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
    char byte;
    EXPECT_LE(read(fd, &byte, 1), 0) << "closed without an answer";
    close(fd);
  }
  const int stuck = connect_to(socket_path());  // sends nothing: dropped after its timeout
  ASSERT_GE(stuck, 0);
  Request r;
  r.add("a", 1, "s/client/http/0");
  EXPECT_EQ(send(cert_msg_send_req, r), 1);
  EXPECT_TRUE(entry_exists("a"));
  close(stuck);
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
    r.add("a", 1, "s/client/http/0");
    _exit(cert_msg_send_req(&r.reply, r.req) == 0 ? reply_result(r.reply) : 101);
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
    std::vector<const char *> args;
    int result;
  } cases[] = {{{}, -1}, {{"--allow-uid", "65533", "--allow-uid", "65534"}, 1}};
  for (const Case &c : cases) {
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    EXPECT_EQ(send_as(65534), c.result);
    EXPECT_EQ(entry_exists("a"), c.result == 1);
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_for_exit(), 0);
  }
}

TEST_F(Service, StopsOnSigtermAndRemovesItsSocket) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ASSERT_NO_FATAL_FAILURE(start());
    const int idle = connect_to(socket_path());  // a client in session does not hold it up
    kill(pid_, signal_number);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_FALSE(g_file_test(socket_path().c_str(), G_FILE_TEST_EXISTS));
    close(idle);
  }
}

TEST_F(Service, ReplacesOnlyAStaleSocket) {
  const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(socket_path());
  ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  close(stale);
  ASSERT_NO_FATAL_FAILURE(start());
  const GPid running = pid_;

  // A second service finds the first one listening and leaves it alone.
  pid_ = 0;
  ASSERT_NO_FATAL_FAILURE(start_and_expect_exit(1));
  pid_ = running;
  Request r;
  r.add("a", 1, "s/client/http/0");
  EXPECT_EQ(send(cert_msg_send_req, r), 1);
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_for_exit(), 0);

  testing_support::write_file(socket_path(), "not a socket");
  ASSERT_NO_FATAL_FAILURE(start_and_expect_exit(1));
  EXPECT_EQ(testing_support::read_file(socket_path()), "not a socket");
}
#endif

}  // namespace
