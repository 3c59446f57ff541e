// The messaging library: requests answered in process and by a scripted peer
// on the service's socket (certsvc_test.cc has the real certificate
// service).
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cert_msg_reason.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "msg_request.h"
#include "platform/cert_msg.h"
#include "vedevizevuZ_control.h"

namespace {

using testing_support::form_name;
using testing_support::kSendForms;
using testing_support::reply_result;
using testing_support::Request;
using testing_support::SendForm;

// Builds requests operation by operation, sends them through the forms in kSendForms and checks
// the return value, the reply and what the library recorded. InProcess tests install a handler
// that answers inside the process; OverTheSocket tests install none and start a ScriptedPeer,
// which must be listening before the send. Both read the same process-wide control state: call
// counts, armed failures and the record of sent operations. A send that fails leaves the caller's
// reply pointer as it was and adds nothing to that record.
sockaddr_un address_of(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and one byte is held back, so the path stays terminated; a path that
  // does not fit would be cut short.
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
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

// Appends to the Seen passed as data, so operations of several requests pile up in sending order:
// an enable of a for path p is stored as "+a@p". The returned answer becomes the result in the
// reply.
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
    // The send returns 0 for both answers: a refusal by the service is a result inside the reply,
    // not a failed send.
    ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
    ASSERT_NE(r.reply, nullptr);
    EXPECT_EQ(reply_result(r.reply), answer);
  }
  const std::vector<std::string> expected = {"+a@event/client/http/0", "-b c@x/y"};
  EXPECT_EQ(seen.ops,
            std::vector<std::string>({expected[0], expected[1], expected[0], expected[1]}));
  // The record counts operations, not requests: two sends of two operations make four, and index 3
  // is the last one of the second send.
  ASSERT_EQ(cert_msg_control_sent_count(), 4u);
  EXPECT_STREQ(cert_msg_control_sent(3)->id, "b c");
  EXPECT_EQ(cert_msg_control_sent(3)->enable, 0);
  EXPECT_STREQ(cert_msg_control_sent(3)->path, "x/y");
  EXPECT_EQ(cert_msg_control_sent(4), nullptr);
}

// A production process does not arm the record: its memory does not grow
// with the requests it sends.
TEST_P(InProcess, RecordsNothingUnlessArmed) {
  Seen seen;
  cert_msg_control_set_handler(record_ops, &seen);
  cert_msg_control_record(0);
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.add("a", 1, "p");
    ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
  }
  EXPECT_EQ(seen.ops.size(), 3u);
  EXPECT_EQ(cert_msg_control_sent_count(), 0u);
  EXPECT_EQ(cert_msg_control_sent(0), nullptr);
  // Arming does not bring back the three earlier sends; the next operation lands at index 0.
  cert_msg_control_record(1);
  Request r;
  r.add("b", 0, "q");
  ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
  ASSERT_EQ(cert_msg_control_sent_count(), 1u);
  EXPECT_STREQ(cert_msg_control_sent(0)->id, "b");
}

// A request the service could not take is not sent; the line says why.
TEST_P(InProcess, RequestOverTheLimitIsNotSent) {
  Seen seen;
  cert_msg_control_set_handler(record_ops, &seen);
  const std::string id(64 * 1024, 'x');
  Request r;
  // 1,025 ops of 64 KiB and a one-byte path: just over 64 MiB.
  for (int i = 0; i < 1025; ++i) r.add(id.c_str(), 1, "p");
  // The payload has 16 fixed bytes (deadline 8, two numbers of 4), and each operation takes 9
  // (enable flag 1, two lengths of 4) plus its id and path. That makes 16 + 1025 * 65546 =
  // 67184666 bytes, above the 67108864 allowed. The 12-byte frame header is not counted.
  const size_t size = 16 + 1025 * (9 + id.size() + 1);
  testing_support::LogCapture log;
  EXPECT_NE(GetParam().send(&r.reply, r.req), 0);
  EXPECT_EQ(r.reply, nullptr);
  EXPECT_TRUE(log.warnings_are({"Request of " + std::to_string(size) +
                                " bytes not sent: the certificate service takes at most 67108864"}))
      << testing::PrintToString(log.messages());
  EXPECT_TRUE(seen.ops.empty());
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
  // Each case breaks one rule: the tags must be 0, 1 and 2 for id, enable and path, neither string
  // may be NULL, and enable is 0 or 1. A refused operation must leave the queue empty.
  for (const Case &c : refused)
    EXPECT_NE(cert_msg_add_op(r.req, c.id_tag, c.id, c.enable_tag, c.enable, c.path_tag, c.path),
              0);
  EXPECT_NE(cert_msg_add_op(nullptr, 0, "a", 1, 1, 2, "p"), 0);
  EXPECT_EQ(cert_msg_no_ops(r.req), 0);

  // An empty id is accepted, unlike a NULL one.
  r.add("a", 1, "p").add("", 0, "q");
  ASSERT_EQ(cert_msg_no_ops(r.req), 2);
  const cert_msg_control_op *second = cert_msg_control_queued(r.req, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->id, "");
  EXPECT_EQ(second->enable, 0);
  EXPECT_STREQ(second->path, "q");
  EXPECT_EQ(cert_msg_control_queued(r.req, 2), nullptr);

  // NULL is allowed in these calls: the getters give 0 and destroy does nothing.
  EXPECT_EQ(cert_msg_no_ops(nullptr), 0);
  EXPECT_EQ(cert_prm_get_int(nullptr), 0);
  cert_msg_destroy(nullptr);
}

TEST_F(Messaging, ArmedCallsFailAndLeaveTheirOutputsAlone) {
  Seen seen;
  cert_msg_control_set_handler(record_ops, &seen);
  // A marker that is only compared, never used as a message: any write to the output would change
  // it.
  cert_msg *const untouched = reinterpret_cast<cert_msg *>(&seen);

  cert_msg *req = untouched;
  cert_msg_control_fail("cert_msg_init", 1);
  EXPECT_NE(cert_msg_init(&req, CERT_MSG_TYPE_CERT_SET), 0);
  EXPECT_EQ(req, untouched);

  Request r;
  // Armed for the second call: the add of a goes through, the add of b fails, and the queue keeps
  // its one operation.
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
  // Failed calls count as well: the armed one above and the one that made r.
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
    // Bound and listening before the thread starts, so a client can connect as soon as the
    // constructor returns.
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Clearing held_ and setting stopping_ lets serve() leave whichever loop it waits in. The join
  // comes before the close because the thread still uses the listening socket.
  ~ScriptedPeer() {
    held_ = false;
    stopping_ = true;
    thread_.join();
    close(listen_fd_);
  }
  void release() { held_ = false; }
  // Read it only after a reply has arrived: the thread fills request_ without a lock and is done
  // with it before it writes the reply.
  const std::string &request() const { return request_; }

 private:
  void serve() {
    // Polls in steps of 10 ms, so that a peer nobody connects to still notices stopping_. One
    // connection is served, then the thread ends.
    pollfd p = {listen_fd_, POLLIN, 0};
    while (!stopping_ && poll(&p, 1, 10) == 0) {
    }
    if (stopping_) return;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    // The frame header says how long the request is.
    while (request_.size() < 12 || request_.size() < 12 + payload_length()) {
      // A stream may deliver the request in pieces, so they are gathered until header and payload
      // are complete or the client closes.
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    while (held_) g_usleep(1000);
    // The client may have given up already.
    if (!reply_.empty()) send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    close(fd);
  }
  // Big-endian length from bytes 8 to 11 of the header. Needs 12 bytes in request_, which the loop
  // in serve() tests first. A length of 00 00 00 29 (hex) is 41, so reading goes on up to 53
  // bytes.
  size_t payload_length() const {
    const auto *p = reinterpret_cast<const unsigned char *>(request_.data()) + 8;
    return size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
  }

  std::string reply_;
  std::atomic<bool> held_;
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  std::string request_;
  std::thread thread_;
};

// Magic, version 3, a payload length of 8, result 1 and reason 0. The size is given because the
// text holds zero bytes, at the first of which it would otherwise end.
const std::string kApplied("CSRP\0\0\0\3\0\0\0\x08\0\0\0\1\0\0\0\0", 20);

class OverTheSocket : public Messaging, public ::testing::WithParamInterface<SendForm> {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    // Short, because a test with a silent peer waits this long; the deadline check in
    // WritesTheDocumentedFrame counts on the same 300 ms.
    setenv("VEDEVIZEVUZ_TIMEOUT_MS", "300", 1);
  }
  void TearDown() override {
    unsetenv("VEDEVIZEVUZ_TIMEOUT_MS");
    Messaging::TearDown();
  }
};

uint64_t big_endian(const std::string &bytes) {
  uint64_t value = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
  // gathered. The bytes 01 2c give 1 * 256 + 44 = 300.
  for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

TEST_P(OverTheSocket, WritesTheDocumentedFrame) {
  ScriptedPeer peer(socket_path(), kApplied);
  Request r;
  r.add("ab", 1, "p/q").add("c", 0, "r");
  // The two readings bracket the send, so the deadline in the frame must lie between them once the
  // timeout, 300000 microseconds, is added to both.
  const gint64 before = g_get_monotonic_time();
  ASSERT_EQ(GetParam().send(&r.reply, r.req), 0);
  const gint64 after = g_get_monotonic_time();
  EXPECT_EQ(reply_result(r.reply), 1);
  // Version 3, 41 bytes of payload, then the deadline: the client's timeout
  // (300 ms) from the send, on the monotonic clock.
  const std::string &request = peer.request();
  // 41 is the 16 fixed bytes, 9 + 2 + 3 for ab with p/q, and 9 + 1 + 1 for c with r.
  ASSERT_EQ(request.size(), 12u + 41u);
  EXPECT_EQ(request.substr(0, 12), std::string("CSRQ\0\0\0\3\0\0\0\x29", 12));
  const uint64_t deadline = big_endian(request.substr(12, 8));
  EXPECT_GE(deadline, static_cast<uint64_t>(before + 300000));
  EXPECT_LE(deadline, static_cast<uint64_t>(after + 300000));
  EXPECT_EQ(request.substr(20), std::string("\0\0\0\5\0\0\0\2"
                                            "\1\0\0\0\2ab\0\0\0\3p/q"
                                            "\0\0\0\0\1c\0\0\0\1r",
                                            33));
  EXPECT_EQ(cert_msg_control_sent_count(), 2u);
}

TEST_P(OverTheSocket, RefusesEveryReplyButAWellFormedOne) {
  struct Case {
    const char *name;
    std::string reply;
  } cases[] = {
      {"closed without a reply", ""},
      {"short header", std::string("CSRP\0\0\0\3\0\0", 10)},
      {"wrong magic", std::string("CSRQ\0\0\0\3\0\0\0\x08\0\0\0\1\0\0\0\0", 20)},
      {"version 2", std::string("CSRP\0\0\0\2\0\0\0\4\0\0\0\1", 16)},
      {"the unversioned frame", std::string("CSRP\0\0\0\4\0\0\0\1", 12)},
      {"payload longer than a reply", std::string("CSRP\0\0\0\3\0\0\0\x09\0\0\0\1\0\0\0\0\0", 21)},
      {"payload of version 2's reply", std::string("CSRP\0\0\0\3\0\0\0\4\0\0\0\1", 16)},
      {"truncated reason", std::string("CSRP\0\0\0\3\0\0\0\x08\0\0\0\1\0\0", 18)},
  };
  // Every case gets a peer of its own, since a peer serves one connection.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(socket_path(), c.reply);
    Request r;
    r.add("a", 1, "p");
    cert_msg *const untouched = reinterpret_cast<cert_msg *>(&r);
    r.reply = untouched;
    EXPECT_NE(GetParam().send(&r.reply, r.req), 0);
    EXPECT_EQ(r.reply, untouched);
    // The marker is no message, so it must be out of r before r goes out of scope.
    r.reply = nullptr;
    // Closing a socket does not remove its file, and the next peer's bind would fail on a path
    // that exists.
    unlink(socket_path().c_str());
  }
  // The peers did take these requests, but without a valid reply none of them counts as sent.
  EXPECT_EQ(cert_msg_control_sent_count(), 0u);
}

TEST_P(OverTheSocket, FailsWithoutAServiceOrAnAnswer) {
  Request r;
  r.add("a", 1, "p");
  EXPECT_NE(GetParam().send(&r.reply, r.req), 0) << "no socket";
  EXPECT_EQ(r.reply, nullptr);

  // A service that takes the request and never answers: bounded by the timeout.
  ScriptedPeer silent(socket_path(), kApplied, /*hold=*/true);
  // The held reply is a valid one, so only its absence within the timeout can fail this send. The
  // peer's destructor lets it go afterwards.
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
  // Releases the peer once, on the third run; the source stays active, so the count may go higher
  // before the reply is in.
  if (++ticks->count == 3) ticks->peer->release();
  return G_SOURCE_CONTINUE;
}

TEST_F(OverTheSocket, MainloopSendKeepsTheThreadDefaultContextRunning) {
  // Replaces the 300 ms of SetUp, leaving ample time for three ticks; TearDown clears it.
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "10000", 1);
  // The peer answers only after a source of the waiting thread's own
  // context has run three times: without dispatching, the send times out.
  ScriptedPeer peer(socket_path(), kApplied, /*hold=*/true);
  GMainContext *context = g_main_context_new();
  // Must come before the send, which looks up the calling thread's default context. The matching
  // pop has to precede the last unref.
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

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

// A thread with no context of its own has the global default one, which
// another thread may be running: the send cannot dispatch it, and must not
// wait for it either.
TEST_F(OverTheSocket, MainloopSendBesideAThreadThatRunsTheDefaultContext) {
  setenv("VEDEVIZEVUZ_TIMEOUT_MS", "10000", 1);
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // The loop has to be running before the send starts, or the sending thread could take the
  // default context itself and the case would not arise.
  std::thread runner([loop] { g_main_loop_run(loop); });
  while (!g_main_loop_is_running(loop)) g_usleep(1000);
  {
    ScriptedPeer peer(socket_path(), kApplied);
    Request r;
    r.add("a", 1, "p");
    EXPECT_EQ(cert_msg_send_req_mainloop(&r.reply, r.req), 0);
    ASSERT_NE(r.reply, nullptr);
    EXPECT_EQ(reply_result(r.reply), 1);
  }
  // The idle source runs in the default context, hence in the runner's thread, and ends the loop
  // there. The join must follow it, and the unref must follow the join.
  g_idle_add(quit_loop, loop);
  runner.join();
  g_main_loop_unref(loop);
}

}  // namespace

namespace {

// What a tool prints when the service did not apply a request names what
// happened to it: each reason its own text, none of them the text for a
// number that names no reason.
TEST(CertMsgReason, EachReasonHasItsOwnText) {
  // 1000 is none of the reasons listed below, so this is the fallback text.
  const std::string unknown = cert_msg_reason_text(1000);
  std::set<std::string> texts;
  for (int reason :
       {CERT_MSG_REASON_NONE, CERT_MSG_REASON_NOT_APPLIED, CERT_MSG_REASON_TIME_UP,
        CERT_MSG_REASON_NOT_PERMITTED, CERT_MSG_REASON_OVER_LIMIT, CERT_MSG_REASON_MALFORMED,
        CERT_MSG_REASON_CONFLICT, CERT_MSG_REASON_TIME_RAN_OUT, CERT_MSG_REASON_NOT_RECORDED,
        CERT_MSG_REASON_NOT_SYNCED, CERT_MSG_REASON_UNTRUSTED_SERVICE}) {
    const std::string text = cert_msg_reason_text(reason);
    EXPECT_NE(text, unknown) << reason;
    texts.insert(text);
  }
  // The set drops equal texts, so 11 entries for the 11 reasons listed mean that no two share one.
  // A reason added to the list changes this number too.
  EXPECT_EQ(texts.size(), 11u);
  EXPECT_NE(std::string(cert_msg_reason_text(CERT_MSG_REASON_TIME_RAN_OUT)).find("time ran out"),
            std::string::npos);
}

}  // namespace
