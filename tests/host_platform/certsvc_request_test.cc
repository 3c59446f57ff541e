// The certificate service's decisions in process, without root: who may
// change which set, the limits of an op, and a request applied whole or
// undone, driven through the enabling library's control header. The
// subprocess tests (certsvc_test) show the same through the socket.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "audit_trail.h"
#include "cert_msg_wire.h"
#include "host_fixture.h"
#include "op_limits.h"
#include "outcome.h"
#include "platform/cert_msg.h"
#include "posix_faults.h"
#include "request_handler.h"
#include "roruruv_control.h"

namespace {

using certsvc::Outcome;
using certsvc::Peer;
using certsvc::Refusal;
using certsvc::Verdict;

constexpr char kSet0[] = "f/client/s/0";
constexpr char kSet1[] = "f/client/s/1";
constexpr uid_t kServiceUid = 4242;
constexpr uint64_t kNow = 1000000000;

struct Op {
  std::string id;
  int enable;
  std::string path = kSet0;
};

// A failure armed in the enabling library: the nth call of function.
struct Fault {
  const char *function;
  int nth;
};

class Requests : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    for (const char *set : {kSet0, kSet1})
      ASSERT_EQ(g_mkdir_with_parents((cert_root() + set).c_str(), 0755), 0);
    // As root, the sets go to an owner of their own, as a set owner's
    // directories do; otherwise they are the test's, which is then the
    // owner.
    owner_ = getuid();
    if (owner_ == 0) {
      owner_ = 4243;
      for (const char *set : {kSet0, kSet1})
        ASSERT_EQ(chown((cert_root() + set).c_str(), owner_, 0), 0);
    }
    testing_support::write_file(cert_root() + kSet0 + "/old", "");
    policy_.service_uid = kServiceUid;
    policy_.now_us = [this] { return clock_(); };
    clock_ = [] { return kNow; };
    posix_fault_reset();
  }
  void TearDown() override {
    certsvc::set_outcome_recorder(nullptr);
    HostTest::TearDown();
  }

  std::string payload(const std::vector<Op> &ops, uint64_t deadline = kNow + 60000000) const {
    std::vector<cert_msg_wire::Op> wire;
    for (const Op &op : ops) wire.push_back({op.id, op.enable, op.path});
    std::string frame;
    EXPECT_TRUE(cert_msg_wire::encode_request(CERT_MSG_TYPE_CERT_SET, deadline, wire, &frame));
    return frame.substr(cert_msg_wire::kHeaderSize);
  }

  Outcome handle(uid_t uid, const std::string &bytes) {
    return certsvc::handle_request(Peer{uid, 77}, bytes, policy_, [] { return false; });
  }

  std::set<std::string> entries(const char *set = kSet0) const {
    std::set<std::string> names;
    if (GDir *dir = g_dir_open((cert_root() + set).c_str(), 0, nullptr)) {
      while (const char *name = g_dir_read_name(dir)) names.insert(name);
      g_dir_close(dir);
    }
    return names;
  }

  uid_t owner_ = 0;
  certsvc::HandlerPolicy policy_;
  std::function<uint64_t()> clock_;
};

enum PeerKind { kRoot, kService, kOwner, kStranger };

// A set path below kSet1's service of exactly length bytes, in components
// of up to 1000 bytes.
std::string path_of(size_t length) {
  std::string path = "f/client/s";
  while (path.size() < length)
    path += "/" + std::string(std::min<size_t>(1000, length - path.size() - 1), 'p');
  return path;
}

// Peer uid × set owner × ops × which call fails: the verdict, and the
// entries of kSet0 afterwards (it starts with "old").
TEST_F(Requests, AuthorityLimitsAndUndo) {
  const std::string long_path(16u << 20, '/');
  struct Case {
    const char *name;
    PeerKind peer;
    std::vector<Op> ops;
    std::vector<Fault> faults;
    Verdict verdict;
    Refusal refusal;
    std::set<std::string> after;
  } cases[] = {
      {"owner", kOwner, {{"new", 1}, {"old", 0}}, {}, Verdict::kApplied, Refusal::kNone, {"new"}},
      {"root", kRoot, {{"new", 1}, {"old", 0}}, {}, Verdict::kApplied, Refusal::kNone, {"new"}},
      {"the service's uid",
       kService,
       {{"new", 1}},
       {},
       Verdict::kApplied,
       Refusal::kNone,
       {"new", "old"}},
      {"a stranger",
       kStranger,
       {{"new", 1}, {"old", 0}},
       {},
       Verdict::kRefused,
       Refusal::kNotPermitted,
       {"old"}},
      {"owner, then no set's directory",
       kOwner,
       {{"new", 1}, {"x", 1, "f/client"}},
       {},
       Verdict::kRefused,
       Refusal::kNotPermitted,
       {"old"}},
      {"owner, then no directory at all",
       kOwner,
       {{"new", 1}, {"x", 1, "f/client/s/7"}},
       {},
       Verdict::kRefused,
       Refusal::kNotPermitted,
       {"old"}},
      // An enable of what is there and a disable of what is not change
      // nothing and are not called: their undo must leave "old" in place.
      {"already so, then a failure",
       kOwner,
       {{"old", 1}, {"gone", 0}, {"new", 1}, {"x", 1}},
       {{"cert_enable", 2}},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old"}},
      {"a disable undone",
       kOwner,
       {{"old", 0}, {"new", 1}},
       {{"cert_enable", 1}},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old"}},
      {"the first op fails",
       kRoot,
       {{"new", 1}},
       {{"cert_enable", 1}},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old"}},
      // The undo of "b" fails: it stays, and the log names it.
      {"an undo that fails",
       kRoot,
       {{"a", 1}, {"b", 1}, {"c", 1}},
       {{"cert_enable", 3}, {"cert_disable", 1}},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old", "b"}},
      {"a set directory that cannot be synced",
       kOwner,
       {{"new", 1}, {"n1", 1, kSet1}},
       {{"cert_enable_sync_dir", 2}},
       Verdict::kUndone,
       Refusal::kSyncFailed,
       {"old"}},
      {"an id over the limit",
       kRoot,
       {{"new", 1}, {std::string(4097, 'i'), 1}},
       {},
       Verdict::kRefused,
       Refusal::kIdTooLong,
       {"old"}},
      // At the bounds: an id of 4096 bytes and a path of 4095 pass the
      // limits (and fail where the file system draws its own), one byte more
      // does not.
      {"an id of exactly 4096 bytes",
       kRoot,
       {{"new", 1}, {std::string(4096, 'i'), 1}},
       {},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old"}},
      {"a path of exactly 4095 bytes",
       kRoot,
       {{"new", 1}, {"x", 1, path_of(4095)}},
       {},
       Verdict::kUndone,
       Refusal::kOpFailed,
       {"old"}},
      {"a path of exactly 4096 bytes",
       kRoot,
       {{"new", 1}, {"x", 1, path_of(4096)}},
       {},
       Verdict::kRefused,
       Refusal::kPathTooLong,
       {"old"}},
      {"a path of 16 MiB",
       kRoot,
       {{"new", 1}, {"x", 1, long_path}},
       {},
       Verdict::kRefused,
       Refusal::kPathTooLong,
       {"old"}},
      {"a path of 17 components",
       kRoot,
       {{"new", 1}, {"x", 1, "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"}},
       {},
       Verdict::kRefused,
       Refusal::kTooManyComponents,
       {"old"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cert_enable_control_reset();
    for (const Fault &fault : c.faults) cert_enable_control_fail(fault.function, fault.nth);
    const uid_t uid = c.peer == kRoot      ? 0
                      : c.peer == kService ? kServiceUid
                      : c.peer == kOwner   ? owner_
                                           : owner_ + 1;
    const std::string bytes = payload(c.ops);
    const Outcome outcome = handle(uid, bytes);
    EXPECT_EQ(outcome.verdict, c.verdict) << certsvc::log_line(outcome);
    EXPECT_EQ(outcome.refusal, c.refusal) << certsvc::log_line(outcome);
    EXPECT_EQ(outcome.applied(), c.verdict == Verdict::kApplied);
    EXPECT_EQ(entries(), c.after);
    EXPECT_TRUE(entries(kSet1).empty());
    // Nothing is called for a refused request.
    if (c.verdict == Verdict::kRefused) {
      EXPECT_EQ(
          cert_enable_control_calls("cert_enable") + cert_enable_control_calls("cert_disable"), 0);
    }
    // Put kSet0 back as it was.
    for (const std::string &name : entries())
      testing_support::remove_tree(cert_root() + kSet0 + "/" + name);
    testing_support::write_file(cert_root() + kSet0 + "/old", "");
  }
}

TEST_F(Requests, LogLinesNameThePeerThePathAndWhatCouldNotBePutBack) {
  const std::string refused = certsvc::log_line(handle(owner_ + 1, payload({{"new", 1}})));
  EXPECT_EQ(refused, "certsvc: uid " + std::to_string(owner_ + 1) +
                         " pid 77: 1 ops: refused, uid " + std::to_string(owner_ + 1) +
                         " may not change f/client/s/0 (its set " + "directory belongs to uid " +
                         std::to_string(owner_) + ")");

  cert_enable_control_fail("cert_enable", 3);
  cert_enable_control_fail("cert_disable", 1);
  const std::string bytes = payload({{"a", 1}, {"b", 1}, {"c", 1}});
  const Outcome outcome = handle(0, bytes);
  EXPECT_EQ(outcome.undo_failures(), 1u);
  EXPECT_TRUE(certsvc::always_logged(outcome));
  EXPECT_EQ(certsvc::log_line(outcome),
            "certsvc: uid 0 pid 77: 3 ops: not applied, op 3 (for f/client/s/0) failed; the 1 "
            "change before it was undone; 1 could not be taken back: enable b for f/client/s/0");
}

// The deadline is looked at before every op: a request whose time runs out
// while it is applied is undone, and one whose time is up (by 1 ms) before
// it starts is not begun.
TEST_F(Requests, ADeadlinePassedIsNeverApplied) {
  EXPECT_EQ(handle(0, payload({{"new", 1}}, kNow - 1000)).refusal, Refusal::kTimeUp);
  EXPECT_EQ(handle(0, payload({{"new", 1}}, kNow)).refusal, Refusal::kTimeUp);
  EXPECT_EQ(cert_enable_control_calls("cert_enable"), 0);

  // Each look at the clock moves it on by a millisecond: the time runs out
  // before the third op.
  uint64_t ticks = 0;
  clock_ = [&ticks] { return kNow + 1000 * ticks++; };
  const std::string bytes = payload({{"a", 1}, {"old", 0}, {"c", 1}, {"d", 1}}, kNow + 2500);
  const Outcome outcome = handle(0, bytes);
  EXPECT_EQ(outcome.verdict, Verdict::kUndone);
  EXPECT_EQ(outcome.refusal, Refusal::kTimeRanOut);
  EXPECT_EQ(outcome.op_index, 2u);
  EXPECT_EQ(outcome.reason(), cert_msg_wire::Reason::kTimeRanOut);
  EXPECT_EQ(entries(), std::set<std::string>{"old"});
  EXPECT_EQ(cert_enable_control_calls("cert_enable"), 2);  // "a", and "old" put back

  // The time runs out with the last op: its change is taken back as well.
  ticks = 0;
  const std::string two = payload({{"a", 1}, {"b", 1}}, kNow + 2500);
  const Outcome late = handle(0, two);
  EXPECT_EQ(late.refusal, Refusal::kTimeRanOut);
  EXPECT_EQ(late.op_index, 2u);
  EXPECT_NE(certsvc::log_line(late).find("stopped waiting before the answer"), std::string::npos)
      << certsvc::log_line(late);
  EXPECT_EQ(entries(), std::set<std::string>{"old"});
}

// The op limits that a request meets once its op count has come, rows in
// turn on one set of limits, each at its time from the start. A uid's
// budget is full at its first request and fills back evenly from the time
// of its last request (refused ones too), a full budget a minute: here 60
// ops, one a second. Fractions of an op carry over, it never fills past
// full, and a refused request takes nothing. Each uid has a budget of its
// own; root and the service's uid spend none. --max-ops holds everyone and
// is looked at first.
TEST_F(Requests, OpsWithinMaxOpsAndEachUidsBudgetAMinute) {
  constexpr uint32_t kMaxOps = 1000;
  constexpr uint32_t kPerMinute = 60;
  certsvc::OpLimits limits(kMaxOps, kPerMinute);
  const uid_t other = owner_ + 1;
  uint64_t now = kNow;
  clock_ = [&now] { return now; };
  struct Row {
    const char *name;
    uint64_t at_ms;
    uid_t uid;
    uint32_t count;
    Refusal refusal;
    uint64_t limit;  // of a refusal: --max-ops, or the ops that its uid had left
  } rows[] = {
      {"a first request finds the budget full", 0, owner_, 40, Refusal::kNone, 0},
      {"the rest of it, exactly", 0, owner_, 20, Refusal::kNone, 0},
      {"one op over", 0, owner_, 1, Refusal::kOverOpBudget, 0},
      {"another uid has a budget of its own", 0, other, 60, Refusal::kNone, 0},
      {"root spends none", 0, 0, kMaxOps, Refusal::kNone, 0},
      {"root again", 0, 0, kMaxOps, Refusal::kNone, 0},
      {"nor does the service's uid", 0, kServiceUid, kMaxOps, Refusal::kNone, 0},
      {"the service's uid again", 0, kServiceUid, kMaxOps, Refusal::kNone, 0},
      {"--max-ops holds root", 0, 0, kMaxOps + 1, Refusal::kTooManyOps, kMaxOps},
      {"--max-ops comes before the budget", 0, owner_, kMaxOps + 1, Refusal::kTooManyOps, kMaxOps},
      {"after a quarter of a minute and a half second, 15.5 ops are back", 15500, owner_, 16,
       Refusal::kOverOpBudget, 15},
      {"which the refusal left whole", 15500, owner_, 15, Refusal::kNone, 0},
      {"the half op left and half a second's make one", 16000, owner_, 1, Refusal::kNone, 0},
      {"and no more", 16000, owner_, 1, Refusal::kOverOpBudget, 0},
      {"the other uid's refill, from its own last request", 16000, other, 17,
       Refusal::kOverOpBudget, 16},
      {"a full minute after it was spent, all of it is back", 76000, owner_, 60, Refusal::kNone, 0},
      {"ten minutes later, still no more than full", 676000, owner_, 61, Refusal::kOverOpBudget,
       60},
      {"and all of it taken at once", 676000, owner_, 60, Refusal::kNone, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    now = kNow + row.at_ms * 1000;
    Outcome outcome;
    const bool admitted = limits.admit(Peer{row.uid, 77}, row.count, policy_, &outcome);
    EXPECT_EQ(admitted, row.refusal == Refusal::kNone);
    EXPECT_EQ(outcome.refusal, row.refusal) << certsvc::log_line(outcome);
    EXPECT_EQ(outcome.peer.uid, row.uid);
    EXPECT_EQ(outcome.op_count, row.count);
    if (row.refusal == Refusal::kNone) continue;
    EXPECT_EQ(outcome.verdict, Verdict::kRefused);
    EXPECT_EQ(outcome.reason(), cert_msg_wire::Reason::kOverLimit);
    EXPECT_EQ(outcome.limit, row.limit);
    if (row.refusal == Refusal::kOverOpBudget) {
      EXPECT_STREQ(outcome.limit_name, "--max-ops-per-uid-minute");
      EXPECT_EQ(outcome.detail, kPerMinute);
      EXPECT_EQ(certsvc::log_line(outcome),
                "certsvc: uid " + std::to_string(row.uid) +
                    " pid 77: " + std::to_string(row.count) + " ops: refused, uid " +
                    std::to_string(row.uid) + " has " + std::to_string(row.limit) +
                    " ops left of the 60 a minute that --max-ops-per-uid-minute allows");
    } else {
      EXPECT_STREQ(outcome.limit_name, "--max-ops");
    }
  }
}

// Every set directory that a request changed is synced once before the
// answer; one whose ops were all already so is not.
TEST_F(Requests, SyncsEachChangedSetDirectoryOnce) {
  struct Case {
    const char *name;
    std::vector<Op> ops;
    int syncs;
  } cases[] = {
      {"two sets", {{"a", 1}, {"b", 1}, {"a1", 1, kSet1}, {"old", 0}}, 2},
      {"one set", {{"c", 1}, {"d", 1}}, 1},
      {"nothing changed", {{"c", 1}, {"gone", 0, kSet1}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    posix_fault_reset();
    EXPECT_TRUE(handle(owner_, payload(c.ops)).applied());
    EXPECT_EQ(posix_fault_calls("fsync"), c.syncs);
  }
  // An fsync that fails undoes the request.
  posix_fault_arm("fsync", 1, EIO);
  const Outcome outcome = handle(owner_, payload({{"e", 1}}));
  EXPECT_EQ(outcome.refusal, Refusal::kSyncFailed);
  EXPECT_FALSE(entries().count("e"));
}

// Each call of the enabling library that a request makes fails in turn:
// the request is then undone and the directories are as before it, or, for
// a failure inside the undo, the log line names what stayed.
TEST_F(Requests, EachCallFailsInTurn) {
  const std::vector<Op> ops = {{"a", 1}, {"old", 0}, {"b", 1, kSet1}, {"c", 1}, {"old", 1}};
  const std::string bytes = payload(ops);
  for (const char *function : {"cert_enable", "cert_disable", "cert_enable_sync_dir"}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(function) + " call " + std::to_string(nth));
      // From the start each time.
      for (const char *set : {kSet0, kSet1})
        for (const std::string &name : entries(set))
          testing_support::remove_tree(cert_root() + set + "/" + name);
      testing_support::write_file(cert_root() + kSet0 + "/old", "");
      cert_enable_control_reset();
      cert_enable_control_fail(function, nth);
      const Outcome outcome = handle(owner_, bytes);
      if (cert_enable_control_calls(function) < nth) {
        // Past the last call: nothing failed.
        EXPECT_TRUE(outcome.applied()) << certsvc::log_line(outcome);
        break;
      }
      if (outcome.applied()) {
        EXPECT_EQ(entries(), (std::set<std::string>{"a", "c", "old"}));
      } else if (outcome.undo_failures() == 0) {
        EXPECT_EQ(entries(), std::set<std::string>{"old"}) << certsvc::log_line(outcome);
        EXPECT_TRUE(entries(kSet1).empty());
      } else {
        EXPECT_TRUE(certsvc::always_logged(outcome));
        EXPECT_NE(certsvc::log_line(outcome).find("could not be taken back"), std::string::npos);
      }
    }
  }
}

TEST_F(Requests, RefusesMalformedPayloadsAndOtherTypes) {
  EXPECT_EQ(handle(0, "short").refusal, Refusal::kMalformed);
  std::string frame;
  ASSERT_TRUE(cert_msg_wire::encode_request(4, kNow + 60000000, {{"a", 1, kSet0}}, &frame));
  const Outcome outcome = handle(0, frame.substr(cert_msg_wire::kHeaderSize));
  EXPECT_EQ(outcome.refusal, Refusal::kWrongType);
  EXPECT_EQ(entries(), std::set<std::string>{"old"});
}

// Exchanges the names of two directories, as a set owner may while a
// request of theirs runs: 0, or the errno.
int exchange(const std::string &a, const std::string &b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// A set owner who exchanges the request's set directory with another one
// after its first op redirects none of its ops: they all act on the
// directory whose owner was checked, now under the other name, and the
// directory swapped in keeps its entries, be it the owner's own or another
// uid's. The outcome and its records name the path that the request named.
// The next request finds the swapped-in directory at that path, and its
// owner is checked again.
TEST_F(Requests, ASetDirectorySwappedDuringARequestKeepsItsOps) {
  constexpr char kOther[] = "f/client/t/0";
  const std::string set = cert_root() + kSet0;
  const std::string other = cert_root() + kOther;
  ASSERT_EQ(g_mkdir_with_parents(other.c_str(), 0755), 0);
  if (const int error = exchange(set, other); error == EINVAL || error == ENOSYS)
    GTEST_SKIP() << "the file system cannot exchange two names";
  struct Case {
    const char *name;
    uid_t other_owner;
  };
  std::vector<Case> cases = {{"the owner's other directory", owner_}};
  // Only root can give a directory to another uid.
  if (getuid() == 0) cases.push_back({"another uid's directory", owner_ + 1});
  const std::string bytes = payload({{"a", 1}, {"old", 0}, {"b", 1}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &dir : {set, other}) {
      testing_support::remove_tree(dir);
      ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
      testing_support::write_file(dir + "/old", "");
    }
    testing_support::write_file(other + "/kept", "");
    if (getuid() == 0) {
      ASSERT_EQ(chown(set.c_str(), owner_, 0), 0);
      ASSERT_EQ(chown(other.c_str(), c.other_owner, 0), 0);
    }
    std::vector<std::string> records;
    certsvc::set_outcome_recorder([&records](const Outcome &outcome) {
      for (const audit::Entry &entry : certsvc::audit_entries(outcome))
        records.push_back(entry.members());
      return true;
    });
    int swapped = -1;
    certsvc::TransactionConfig config;
    config.record = true;
    config.checkpoint = [&](const char *point) {
      if (strcmp(point, "first-op") == 0) swapped = exchange(set, other);
    };
    certsvc::Transaction transaction(Peer{owner_, 77}, std::string_view(bytes), policy_, config,
                                     [] { return false; });
    while (!transaction.done()) transaction.run(std::numeric_limits<uint64_t>::max());
    const Outcome &outcome = transaction.outcome();
    certsvc::set_outcome_recorder(nullptr);
    ASSERT_EQ(swapped, 0) << g_strerror(swapped);

    EXPECT_EQ(outcome.verdict, Verdict::kApplied) << certsvc::log_line(outcome);
    EXPECT_EQ(outcome.refusal, Refusal::kNone);
    // The checked directory, now at the other name, has every change.
    struct stat st;
    ASSERT_EQ(lstat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner_);
    EXPECT_EQ(testing_support::entries_of(other), (std::set<std::string>{"a", "b"}));
    // The one swapped in has none.
    ASSERT_EQ(lstat(set.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.other_owner);
    EXPECT_EQ(testing_support::entries_of(set), (std::set<std::string>{"kept", "old"}));
    // One record per op, each applied, for the path the request named.
    const char *const ops[] = {"\"op\":\"enable\",\"id\":\"a\"",
                               "\"op\":\"disable\",\"id\":\"old\"",
                               "\"op\":\"enable\",\"id\":\"b\""};
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(outcome.ops.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(records[i]);
      EXPECT_TRUE(outcome.ops[i].changed);
      EXPECT_EQ(outcome.ops[i].path, kSet0);
      for (const std::string &field :
           {std::string(ops[i]), std::string("\"path\":\"") + kSet0 + "\"",
            std::string("\"result\":\"applied\""), std::string("\"verdict\":\"applied\"")})
        EXPECT_NE(records[i].find(field), std::string::npos) << field;
    }

    const Outcome next = handle(owner_, payload({{"c", 1}}));
    EXPECT_EQ(next.applied(), c.other_owner == owner_) << certsvc::log_line(next);
    if (c.other_owner != owner_) {
      EXPECT_EQ(next.refusal, Refusal::kNotPermitted);
      EXPECT_EQ(next.detail, static_cast<int64_t>(c.other_owner));
      EXPECT_EQ(testing_support::entries_of(set), (std::set<std::string>{"kept", "old"}));
    }
  }
}

}  // namespace
