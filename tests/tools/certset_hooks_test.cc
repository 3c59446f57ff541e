// The hooks of hooks.d as certset and certsvc run them: a hook that records
// its input sees exactly the entries that a command or request changed,
// each with the seq of its audit record; a failing hook leaves certset's
// exit status alone; an untrusted one is skipped with a warning; certsvc
// answers while a hook runs past its limit, which kills it and is recorded;
// and a burst of requests reaches the hooks whole and in order.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audit_line.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"
#include "msg_request.h"

namespace certset_test {
namespace {

#ifdef CERTSVC_PATH
constexpr char kCertsvc[] = CERTSVC_PATH;
#else
constexpr char kCertsvc[] = "";
#endif

using testing_support::read_file;
using testing_support::write_file;

// Appends what the hook is told to seen.EVENT in the base directory: a
// line with the paths, then the input.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "{ echo \"paths $CERTSET_PATHS\"; cat; } >> \"$CERTSET_BASE/seen.$CERTSET_EVENT\"\n";

// The value of "key":"..." or "key":N in a line of a hook's input.
std::string field(const std::string &line, const std::string &key) {
  const std::string lead = "\"" + key + "\":";
  size_t at = line.find(lead);
  if (at == std::string::npos) return "?";
  at += lead.size();
  if (line.compare(at, 4, "null") == 0) return "null";
  if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
  return line.substr(at + 1, line.find('"', at + 1) - at - 1);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  gchar **lines = g_strsplit(text.c_str(), "\n", -1);
  for (gchar **line = lines; *line != nullptr; ++line)
    if (**line != '\0') out.emplace_back(*line);
  g_strfreev(lines);
  return out;
}

class HooksTest : public CertsetTest {
 protected:
  void TearDown() override {
    if (service_) service_->stop(SIGTERM);
    CertsetTest::TearDown();
  }

  void add_hook(const std::string &name, const std::string &script, mode_t mode = 0755) const {
    const std::string dir = base() + "/hooks.d";
    if (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    write_file(dir + "/" + name, script);
    ASSERT_EQ(chmod((dir + "/" + name).c_str(), mode), 0);
  }

  std::string seen(const char *event) const { return read_file(base() + "/seen." + event); }

  // What a hook was told for event: the paths line, then "CHANGE ID PATH
  // SET" per entry; each entry's seq must name the audit record of that
  // enable or disable.
  std::vector<std::string> told(const char *event) const {
    std::vector<audit::Record> records;
    for (const std::string &line : lines_of(read_file(base() + "/audit.log")))
      if (auto record = audit::Record::parse(line)) records.push_back(std::move(*record));
    std::vector<std::string> out;
    for (const std::string &line : lines_of(seen(event))) {
      if (line.rfind("paths ", 0) == 0) {
        out.push_back(line);
        continue;
      }
      out.push_back(field(line, "change") + " " + field(line, "id") + " " + field(line, "path") +
                    " " + field(line, "set"));
      const long long seq = g_ascii_strtoll(field(line, "seq").c_str(), nullptr, 10);
      auto record = std::find_if(records.begin(), records.end(),
                                 [seq](const audit::Record &r) { return r.number("seq") == seq; });
      EXPECT_NE(record, records.end()) << line;
      if (record == records.end()) continue;
      EXPECT_EQ(*record->text("event"), "op") << line;
      EXPECT_EQ(record->bytes("id").value_or(""), field(line, "id")) << line;
      EXPECT_EQ(*record->text("op"), field(line, "change") == "+" ? "enable" : "disable") << line;
    }
    return out;
  }

  // Waits, boundedly, until file holds at least count lines.
  bool wait_for_lines(const std::string &file, size_t count) const {
    for (int i = 0; i < 6000; ++i) {
      if (lines_of(read_file(file)).size() >= count) return true;
      g_usleep(10000);
    }
    return false;
  }

  void start_service(std::vector<std::string> args = {}) {
    service_ = std::make_unique<testing_support::CertsvcProcess>(kCertsvc);
    testing_support::CertsvcProcess::Options options;
    options.args = std::move(args);
    options.log_path = base() + "/certsvc.log";
    ASSERT_TRUE(service_->start(options));
    ASSERT_TRUE(service_->wait_until_listening(base() + "/certsvc.sock"));
  }

  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

// Server-mode commands: the hook is told of exactly the entries that each
// made or took away.
TEST_F(HooksTest, ServerCommandsTellTheirChanges) {
  const char kThreeClientSets[] =
      "[http-client]\npath=event/client/http/0\nca=corp-root;\nuid=0\n"
      "[ftp-client]\npath=event/client/ftp/0\nca=corp-root;\nuid=0\n"
      "[smtp-client]\npath=event/client/smtp/0\nca=\nuid=0\n"
      "[web]\npath=web/server/https/0\ncert=device-key;\ntrusted=\nuid=1000\n";
  const struct {
    const char *name;
    std::vector<std::string> args;
    const char *event;
    std::vector<std::string> told;  // sorted when the order is the walk's
    bool sorted;
  } cases[] = {
      {"set",
       {"set", "web", "--cert", "web server cert"},
       "set",
       {"paths web%2Fserver%2Fhttps%2F0", "- device-key web/server/https/0 web",
        "+ web server cert web/server/https/0 web"},
       false},
      {"add-ca",
       {"add-ca", "partner/ca#2"},
       "add-ca",
       {"+ partner/ca#2 event/client/ftp/0 ftp-client",
        "+ partner/ca#2 event/client/http/0 http-client",
        "+ partner/ca#2 event/client/smtp/0 smtp-client"},
       true},
      {"repair",
       {"repair"},
       "repair",
       {"paths web%2Fserver%2Fhttps%2F0", "+ device-key web/server/https/0 web"},
       false},
      {"create",
       {"create", "mail", "mail", "server", "smtp"},
       "create",
       {"paths mail%2Fserver%2Fsmtp%2F0"},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::remove_tree(base());
    ASSERT_EQ(g_mkdir_with_parents(base().c_str(), 0700), 0);
    make_registry(kProperties, kThreeClientSets);
    make_directory("event/client/http/0", {"corp-root"});
    make_directory("event/client/ftp/0", {"corp-root"});
    make_directory("event/client/smtp/0", {});
    // repair's work: web's entry gone.
    make_directory("web/server/https/0", {});
    if (std::string(c.name) != "repair") make_directory("web/server/https/0", {"device-key"});
    add_hook("10-record", kRecorder);
    const Outcome run = server(c.args);
    // The client event sets lack partner/ca#2 (add-ca's work), which repair
    // lists as left: its exit status is 1.
    ASSERT_EQ(run.status, std::string(c.name) == "repair" ? 1 : 0) << run.err;
    std::vector<std::string> got = told(c.event);
    if (c.sorted) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front().rfind("paths ", 0), 0u);
      got.erase(got.begin());
      std::sort(got.begin(), got.end());
    }
    EXPECT_EQ(got, c.told);
  }
}

TEST_F(HooksTest, FailingHookLeavesTheExitStatusAndIsRecorded) {
  make_registry();
  add_hook("10-fail", "#!/bin/sh\necho failing\nexit 1\n");
  add_hook("20-record", kRecorder);
  const Outcome run = server({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("certset: hook 10-fail: failing\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("certset: set: warning: hook 10-fail (change up to seq "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("): exit 1, after "), std::string::npos) << run.err;
  // The next hook ran all the same, and each end is in the log.
  EXPECT_FALSE(seen("set").empty());
  const std::string log = read_file(base() + "/audit.log");
  EXPECT_NE(log.find("\"event\":\"hook\",\"hook\":\"10-fail\",\"hook_encoded\":\"10-fail\","
                     "\"result\":\"failed\",\"status\":1,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"hook\":\"20-record\",\"hook_encoded\":\"20-record\",\"result\":\"ok\""),
            std::string::npos);

  // A command that fails keeps its status too, and changed nothing to tell.
  EXPECT_EQ(server({"set", "nosuch", "--cert", "device-key"}).status, 2);
  EXPECT_EQ(lines_of(seen("set")).size(), 3u);
}

TEST_F(HooksTest, NoHooksAndDryRunRunNone) {
  make_registry();
  add_hook("10-record", kRecorder);
  EXPECT_EQ(server({"--no-hooks", "set", "web", "--cert", "web server cert"}).status, 0);
  EXPECT_EQ(server({"set", "web", "--cert", "device-key", "--dry-run"}).status, 0);
  EXPECT_EQ(seen("set"), "");
}

TEST_F(HooksTest, UntrustedHookIsSkippedWithAWarning) {
  make_registry();
  add_hook("10-record", kRecorder, 0775);
  const Outcome run = server({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("certset: set: warning: hook '" + base() +
                         "/hooks.d/10-record' skipped: it may be written by others than its "
                         "owner (owner uid " +
                         std::to_string(getuid()) + ", mode 0775)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(seen("set"), "");
}

#ifdef CERTSVC_PATH

// A request through certsvc: the service's hook is told of its entries,
// and certset's own for the command as well.
TEST_F(HooksTest, ServiceRequestTellsItsChanges) {
  make_registry();
  add_hook("10-record", kRecorder);
  start_service();
  const Outcome run = certset({"set", "web", "--cert", "web server cert"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(wait_for_lines(base() + "/seen.request", 3));
  const std::vector<std::string> expected = {"paths web%2Fserver%2Fhttps%2F0",
                                             "- device-key web/server/https/0 web",
                                             "+ web server cert web/server/https/0 web"};
  EXPECT_EQ(told("request"), expected);
  EXPECT_EQ(told("set"), expected);
}

// A hook that sleeps past --hook-timeout is killed and recorded; the
// service answers the requests that come meanwhile.
TEST_F(HooksTest, HookPastItsLimitIsKilledWhileTheServiceAnswers) {
  make_registry();
  add_hook("10-sleep", "#!/bin/sh\ntouch \"$CERTSET_BASE/started\"\nexec sleep 600\n");
  start_service({"--hook-timeout", "1000"});
  testing_support::Request first;
  first.add("one", 1, "web/server/https/0");
  ASSERT_EQ(first.send(), 1);
  for (int i = 0; i < 2000 && !g_file_test((base() + "/started").c_str(), G_FILE_TEST_EXISTS); ++i)
    g_usleep(10000);
  ASSERT_TRUE(g_file_test((base() + "/started").c_str(), G_FILE_TEST_EXISTS));
  // The hook is running: a commit is answered all the same, within the
  // client's own time limit.
  testing_support::Request second;
  second.add("two", 1, "web/server/https/0");
  EXPECT_EQ(second.send(), 1);
  EXPECT_TRUE(entries("web/server/https/0").count("two"));
  bool recorded = false;
  for (int i = 0; i < 3000 && !recorded; ++i) {
    recorded =
        read_file(base() + "/audit.log").find("\"result\":\"timed-out\"") != std::string::npos;
    if (!recorded) g_usleep(10000);
  }
  EXPECT_TRUE(recorded) << read_file(base() + "/audit.log");
  EXPECT_NE(read_file(base() + "/certsvc.log").find("certsvc: hook 10-sleep (change up to seq "),
            std::string::npos);
  EXPECT_NE(read_file(base() + "/certsvc.log").find("killed after the time limit of 1000 ms"),
            std::string::npos)
      << read_file(base() + "/certsvc.log");
}

// 100 requests while the first change's hook is held: the queue fills and
// the rest are folded in, and every entry reaches the hook once, in order.
TEST_F(HooksTest, BurstOfRequestsReachesTheHookInOrder) {
  make_registry();
  add_hook("10-record",
           "#!/bin/sh\n"
           "n=0; while [ ! -e \"$CERTSET_BASE/go\" ] && [ $n -lt 3000 ]; do sleep 0.01; "
           "n=$((n+1)); done\n"
           "cat >> \"$CERTSET_BASE/seen.request\"\n");
  start_service();
  constexpr int kRequests = 100;
  for (int i = 0; i < kRequests; ++i) {
    testing_support::Request request;
    char id[16];
    g_snprintf(id, sizeof id, "id-%03d", i);
    request.add(id, 1, "web/server/https/0");
    ASSERT_EQ(request.send(), 1) << i;
  }
  write_file(base() + "/go", "");
  ASSERT_TRUE(wait_for_lines(base() + "/seen.request", kRequests))
      << seen("request") << read_file(base() + "/certsvc.log");
  const std::vector<std::string> got = lines_of(seen("request"));
  ASSERT_EQ(got.size(), static_cast<size_t>(kRequests));
  long long last_seq = 0;
  for (int i = 0; i < kRequests; ++i) {
    char id[16];
    g_snprintf(id, sizeof id, "id-%03d", i);
    EXPECT_EQ(field(got[i], "id"), id);
    EXPECT_EQ(field(got[i], "change"), "+");
    const long long seq = g_ascii_strtoll(field(got[i], "seq").c_str(), nullptr, 10);
    EXPECT_GT(seq, last_seq);
    last_seq = seq;
  }
  EXPECT_NE(read_file(base() + "/certsvc.log").find("later ones are folded into the last"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace certset_test
