// certsvc's journal and its recovery in process: the plan is on disk before
// the first change, a journal left at each point of a request is rolled back
// or kept as its commit point says, a journal cut at any length or with any
// damaged byte is never misread, each failing call of the journal refuses
// the request with nothing changed, and a server-mode commit made while a
// request holds the set keeps its change when the request is taken back.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit_line.h"
#include "audit_trail.h"
#include "cert_msg_wire.h"
#include "host_fixture.h"
#include "journal.h"
#include "platform/cert_enable.h"
#include "platform/cert_msg.h"
#include "posix_faults.h"
#include "recovery.h"
#include "request_handler.h"
#include "roruruv_control.h"

namespace {

using certsvc::Outcome;
using certsvc::Peer;
using certsvc::Refusal;
using certsvc::Verdict;
using Entries = std::set<std::string>;

constexpr char kSet[] = "f/client/s/0";

struct Op {
  std::string id;
  int enable;
};

// enable a, disable old, enable b, enable c: from {old} to {a, b, c}.
const std::vector<Op> kOps = {{"a", 1}, {"old", 0}, {"b", 1}, {"c", 1}};
const Entries kBefore = {"old"};
const Entries kAfter = {"a", "b", "c"};
// Each entry of a plan from kBefore to kAfter: its prior state and the one
// left.
using States = std::map<std::string, std::pair<bool, bool>>;
const States kStates = {
    {"a", {false, true}}, {"old", {true, false}}, {"b", {false, true}}, {"c", {false, true}}};

States states_of(const certsvc::JournalPlan &plan) {
  States states;
  for (const auto &entry : plan.entries) states[entry.id] = {entry.prior, entry.after};
  return states;
}

class Journaled : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(g_mkdir_with_parents(set_dir().c_str(), 0755), 0);
    put_entries(kBefore);
    policy_.service_uid = getuid();
    policy_.now_us = [] { return static_cast<uint64_t>(g_get_monotonic_time()); };
    posix_fault_reset();
    cert_enable_control_reset();
  }
  void TearDown() override {
    certsvc::set_outcome_recorder(nullptr);
    HostTest::TearDown();
  }

  std::string set_dir() const { return cert_root() + kSet; }
  std::string journal_path() const { return base() + "/certsvc.journal"; }
  std::string audit_path() const { return base() + "/audit.log"; }

  Entries entries() const { return testing_support::entries_of(set_dir()); }
  // Files written in place and not synced: the sweeps below write
  // hundreds.
  static void put(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  void put_entries(const Entries &names) const {
    for (const std::string &name : entries())
      ASSERT_EQ(unlink((set_dir() + "/" + name).c_str()), 0);
    for (const std::string &name : names) put(set_dir() + "/" + name, "");
  }

  // A set s on kSet listing the cert "old", and the certs a registry change
  // may list.
  void make_registry() const {
    write_properties("[a]\ntype=cert\n[b]\ntype=cert\n[c]\ntype=cert\n[old]\ntype=cert\n");
    write_set_file(set_file(kBefore));
    ASSERT_EQ(chmod(set_file_path().c_str(), 0644), 0);
    ASSERT_EQ(chmod(properties_path().c_str(), 0644), 0);
  }
  static std::string set_file(const Entries &certs) {
    std::string list;
    for (const std::string &id : certs) list += id + ";";
    return "[s]\npath=" + std::string(kSet) + "\ncert=" + list +
           "\nuid=" + std::to_string(getuid()) + "\n";
  }
  // s's certs from {old} to {a, b, c}, as its owner asks certsvc.
  static std::string registry_payload() {
    cert_msg_wire::RegistryChange change;
    change.action = cert_msg_wire::RegistryChange::Action::kSetLists;
    change.name = "s";
    change.lists[0] = {cert_msg_wire::RegistryChange::ListChange::kReplace, {"a", "b", "c"}};
    const uint64_t deadline = static_cast<uint64_t>(g_get_monotonic_time()) + 60 * G_USEC_PER_SEC;
    std::string frame;
    EXPECT_TRUE(
        cert_msg_wire::frame_change(deadline, cert_msg_wire::encode_change_body(change), &frame));
    return frame.substr(cert_msg_wire::kHeaderSize);
  }

  static std::string payload(const std::vector<Op> &ops) {
    std::vector<cert_msg_wire::Op> wire;
    for (const Op &op : ops) wire.push_back({op.id, op.enable, kSet});
    std::string frame;
    const uint64_t deadline = static_cast<uint64_t>(g_get_monotonic_time()) + 60 * G_USEC_PER_SEC;
    EXPECT_TRUE(cert_msg_wire::encode_request(CERT_MSG_TYPE_CERT_SET, deadline, wire, &frame));
    return frame.substr(cert_msg_wire::kHeaderSize);
  }

  // Runs a request to its end through a journal (opened here), the service's
  // way: reported, so that an audit log set as recorder takes its record.
  Outcome run(const std::string &bytes,
              const std::function<void(const char *)> &checkpoint = nullptr) {
    certsvc::Journal journal;
    std::string held, error;
    EXPECT_TRUE(journal.open(journal_path(), &held, &error)) << error;
    certsvc::TransactionConfig config;
    config.journal = &journal;
    config.record = true;
    config.checkpoint = checkpoint;
    certsvc::Transaction transaction(Peer{getuid(), 77}, std::string_view(bytes), policy_, config,
                                     [] { return false; });
    while (!transaction.done()) transaction.run(std::numeric_limits<uint64_t>::max());
    transaction.settle();
    return transaction.outcome();
  }

  // What a service starting on journal bytes does; the line it stops with
  // in *error.
  bool recover(const std::string &bytes, std::string *error, audit::Log *log = nullptr) {
    put(journal_path(), bytes);
    certsvc::Journal journal;
    std::string held;
    if (!journal.open(journal_path(), &held, error)) return false;
    certsvc::RecoveryReport report;
    if (certsvc::recover(journal, held, audit_path(), log, &report, error)) return true;
    *error = certsvc::unrecoverable_line(journal_path(), *error);
    return false;
  }

  // The journal and the set directory at each point of a request.
  struct Snapshot {
    std::string journal;
    Entries entries;
    std::string audit_log;
    std::string set_file;
  };
  std::map<std::string, Snapshot> snapshots(const std::vector<Op> &ops) {
    return snapshots(payload(ops));
  }
  std::map<std::string, Snapshot> snapshots(const std::string &bytes) {
    std::map<std::string, Snapshot> taken;
    const Outcome outcome = run(bytes, [&](const char *point) {
      taken[point] = {testing_support::read_file(journal_path()), entries(),
                      testing_support::read_file(audit_path()),
                      testing_support::read_file(set_file_path())};
    });
    EXPECT_TRUE(outcome.applied()) << certsvc::log_line(outcome);
    return taken;
  }

  certsvc::HandlerPolicy policy_;
};

// Rule 1: when the plan is synced, nothing has changed yet, and the plan
// holds each entry's prior state and the state the request leaves; a
// request that changes nothing writes no plan.
TEST_F(Journaled, ThePlanIsOnDiskBeforeTheFirstChange) {
  const std::map<std::string, Snapshot> taken = snapshots(kOps);
  ASSERT_TRUE(taken.count("journal-synced"));
  const Snapshot &synced = taken.at("journal-synced");
  EXPECT_EQ(synced.entries, kBefore);
  const certsvc::JournalContents contents = certsvc::read_journal(synced.journal);
  ASSERT_FALSE(contents.damaged) << contents.why;
  ASSERT_EQ(contents.plans.size(), 1u);
  const certsvc::JournalPlan &plan = contents.plans[0];
  EXPECT_EQ(plan.sets, std::vector<std::string>{kSet});
  EXPECT_EQ(plan.op_count, kOps.size());
  EXPECT_EQ(plan.uid, getuid());
  EXPECT_EQ(plan.pid, 77);
  EXPECT_EQ(states_of(plan), kStates);
  EXPECT_EQ(entries(), kAfter);
  // Answered: the journal is emptied.
  EXPECT_EQ(testing_support::read_file(journal_path()), "");

  posix_fault_reset();
  EXPECT_TRUE(run(payload({{"a", 1}, {"old", 0}})).applied());
  EXPECT_EQ(posix_fault_calls("pwritev"), 0);
}

// A service killed at each point, as the journal and the directory were
// then: before the commit point the request is rolled back, after it kept;
// a second recovery of the same journal (a crash during the first) ends the
// same.
TEST_F(Journaled, EachPointIsRolledBackOrKeptByItsCommitPoint) {
  struct Case {
    const char *point;
    bool with_audit_log;
    Entries after_recovery;
  } cases[] = {
      {"journal-synced", false, kBefore}, {"first-op", false, kBefore},
      {"middle", false, kBefore},         {"last-op", false, kBefore},
      {"recorded", false, kAfter},        {"dirs-synced", false, kAfter},
      {"last-op", true, kBefore},         {"recorded", true, kAfter},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.with_audit_log ? ", with an audit log" : ""));
    put_entries(kBefore);
    unlink(audit_path().c_str());
    std::unique_ptr<certsvc::AuditTrail> trail;
    if (c.with_audit_log) {
      audit::Settings settings = audit::settings_from_environment("certsvc");
      trail = std::make_unique<certsvc::AuditTrail>(settings);
      certsvc::set_outcome_recorder([&](const Outcome &outcome) { return trail->record(outcome); });
    }
    const std::map<std::string, Snapshot> taken = snapshots(kOps);
    certsvc::set_outcome_recorder(nullptr);
    ASSERT_TRUE(taken.count(c.point));
    const Snapshot &snapshot = taken.at(c.point);
    // With an audit log the record is the commit point: no commit mark.
    const certsvc::JournalContents contents = certsvc::read_journal(snapshot.journal);
    ASSERT_EQ(contents.plans.size(), 1u);
    EXPECT_EQ(contents.plans[0].committed, c.after_recovery == kAfter && !c.with_audit_log);
    // The second round: a crash during the first recovery, after the
    // directory was put right and before its record.
    put_entries(snapshot.entries);
    for (int round = 0; round < 2; ++round) {
      if (c.with_audit_log) put(audit_path(), snapshot.audit_log);
      std::string error;
      ASSERT_TRUE(recover(snapshot.journal, &error, trail ? &trail->log() : nullptr)) << error;
      EXPECT_EQ(entries(), c.after_recovery);
      EXPECT_EQ(testing_support::read_file(journal_path()), "");
    }
    if (c.with_audit_log) {
      // The recovery is recorded under the request's transaction.
      const std::string log = testing_support::read_file(audit_path());
      const std::string txn = "\"txn\":" + std::to_string(contents.plans[0].txn);
      EXPECT_NE(log.find("\"event\":\"recovery\""), std::string::npos) << log;
      EXPECT_NE(log.find(txn), std::string::npos) << log;
    }
  }
}

// Rule 2: a journal cut at any length changed nothing (its plan was not
// synced) and is dropped; one with any byte damaged is refused with the
// line that names the repair, or read whole, never misread: the directory
// ends before or after the request, never between.
TEST_F(Journaled, ACutOrDamagedJournalIsNeverMisread) {
  const std::map<std::string, Snapshot> taken = snapshots(kOps);
  const std::string plan = taken.at("journal-synced").journal;
  const std::string committed = taken.at("recorded").journal;
  ASSERT_GT(committed.size(), plan.size());
  const Entries half = taken.at("first-op").entries;
  std::string error;
  for (size_t length = 0; length < plan.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    put_entries(kBefore);
    ASSERT_TRUE(recover(plan.substr(0, length), &error)) << error;
    EXPECT_EQ(entries(), kBefore);
  }
  struct Case {
    const char *name;
    std::string journal;
    Entries before;  // the directory when the service stopped
  } cases[] = {{"a plan, stopped after its first op", plan, half},
               {"a plan and its commit mark", committed, kAfter}};
  for (const Case &c : cases) {
    for (size_t at = 0; at < c.journal.size(); ++at) {
      SCOPED_TRACE(std::string(c.name) + ", byte " + std::to_string(at) + " damaged");
      std::string damaged = c.journal;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x24);
      put_entries(c.before);
      if (recover(damaged, &error)) {
        EXPECT_TRUE(entries() == kBefore || entries() == kAfter);
      } else {
        EXPECT_NE(error.find("'certset --server 0 repair'"), std::string::npos) << error;
        EXPECT_EQ(entries(), c.before);
        EXPECT_EQ(testing_support::read_file(journal_path()), damaged);
      }
    }
  }
  // Half a request, its plan read back whole: never left half.
  put_entries(half);
  ASSERT_TRUE(recover(plan, &error)) << error;
  EXPECT_EQ(entries(), kBefore);
}

// A prior state that cannot be given back (the set directory went, with an
// entry that was there) stops the service with the line, and leaves the
// journal for the repair.
TEST_F(Journaled, ARollbackThatCannotBeDoneStopsTheService) {
  const std::string plan = snapshots(kOps).at("first-op").journal;
  testing_support::remove_tree(set_dir());
  std::string error;
  EXPECT_FALSE(recover(plan, &error));
  EXPECT_NE(error.find("cannot roll back the request"), std::string::npos) << error;
  EXPECT_NE(error.find("run 'certset --server 0 repair'"), std::string::npos) << error;
  EXPECT_EQ(testing_support::read_file(journal_path()), plan);
}

// Each call of the journal fails in turn: the request (or registry change)
// is not applied and nothing is changed, unless the call came after the
// commit point (the journal emptied after the answer); past the last call
// it is applied.
TEST_F(Journaled, EachJournalCallFailsInTurn) {
  make_registry();
  for (const bool registry : {false, true})
    for (const char *function : {"ftruncate", "pwritev", "fdatasync"}) {
      const std::string bytes = registry ? registry_payload() : payload(kOps);
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(registry ? "a registry change, " : "") + function + " call " +
                     std::to_string(nth));
        put_entries(kBefore);
        write_set_file(set_file(kBefore));
        posix_fault_reset();
        posix_fault_arm(function, nth, EIO);
        const Outcome outcome = run(bytes);
        if (posix_fault_calls(function) < nth) {
          EXPECT_TRUE(outcome.applied()) << certsvc::log_line(outcome);
          EXPECT_EQ(entries(), kAfter);
          break;
        }
        // Emptying the journal after the answer may fail: the request stays.
        if (outcome.applied()) {
          EXPECT_EQ(entries(), kAfter);
          continue;
        }
        EXPECT_EQ(outcome.refusal, Refusal::kNotJournaled) << certsvc::log_line(outcome);
        EXPECT_NE(certsvc::log_line(outcome).find("could not be journaled"), std::string::npos);
        EXPECT_EQ(entries(), kBefore);
        EXPECT_EQ(testing_support::read_file(set_file_path()), set_file(kBefore));
      }
    }
}

// A registry change's commit point is the set file's save: stopped before
// it, the change is rolled back; after it, kept; and when another commit
// changed the set's record between the stop and the start (here to {a}),
// nothing of the change is touched, so that the other's change stays. A
// second recovery (a crash during the first) ends the same.
TEST_F(Journaled, ARegistryChangeIsSettledByTheSetFile) {
  make_registry();
  const std::map<std::string, Snapshot> taken = snapshots(registry_payload());
  EXPECT_EQ(entries(), kAfter);
  EXPECT_EQ(testing_support::read_file(journal_path()), "");
  // The plan holds every entry that the library changes, and both records.
  const certsvc::JournalContents contents =
      certsvc::read_journal(taken.at("journal-synced").journal);
  ASSERT_EQ(contents.plans.size(), 1u);
  const certsvc::JournalPlan &plan = contents.plans[0];
  ASSERT_TRUE(plan.registry);
  EXPECT_EQ(plan.registry->name, "s");
  EXPECT_EQ(plan.registry->before.lists[0], (std::vector<std::string>{"old"}));
  EXPECT_EQ(plan.registry->after.lists[0], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(states_of(plan), kStates);
  const Entries another = {"a"};
  struct Case {
    const char *point;
    bool another_commit;
    const char *result;
  } cases[] = {
      {"journal-synced", false, "rolled-back"},
      {"first-op", false, "rolled-back"},
      {"middle", false, "rolled-back"},
      {"last-op", false, "rolled-back"},
      {"saved", false, "kept"},
      {"middle", true, "left-alone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.another_commit ? ", another commit since" : ""));
    ASSERT_TRUE(taken.count(c.point));
    const Snapshot &snapshot = taken.at(c.point);
    EXPECT_EQ(snapshot.entries.count("old"), std::string(c.point) == "journal-synced" ? 1u : 0u);
    const std::string file = c.another_commit ? set_file(another) : snapshot.set_file;
    const Entries expected = std::string(c.result) == "kept"          ? kAfter
                             : std::string(c.result) == "rolled-back" ? kBefore
                                                                      : snapshot.entries;
    put_entries(snapshot.entries);
    unlink(audit_path().c_str());
    audit::Log log(audit::settings_from_environment("certsvc"));
    for (int round = 0; round < 2; ++round) {
      write_set_file(file);
      std::string error;
      ASSERT_TRUE(recover(snapshot.journal, &error, &log)) << error;
      EXPECT_EQ(entries(), expected);
      EXPECT_EQ(testing_support::read_file(set_file_path()), file);
    }
    const std::string audit_log = testing_support::read_file(audit_path());
    EXPECT_NE(audit_log.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos)
        << audit_log;
    EXPECT_NE(audit_log.find("\"set\":\"s\""), std::string::npos) << audit_log;
  }
  // A save that fails as certsvc runs: the change is taken back at once.
  put_entries(kBefore);
  write_set_file(set_file(kBefore));
  posix_fault_reset();
  posix_fault_arm("rename", 1, EIO);
  const Outcome failed = run(registry_payload());
  EXPECT_EQ(posix_fault_calls("rename"), 1);
  posix_fault_reset();
  EXPECT_FALSE(failed.applied()) << certsvc::log_line(failed);
  EXPECT_EQ(entries(), kBefore);
  EXPECT_EQ(testing_support::read_file(set_file_path()), set_file(kBefore));
  EXPECT_EQ(testing_support::read_file(journal_path()), "");

  // Rule 1 holds for the library too: an enable that the plan does not hold,
  // asked for while the change is made, is refused and changes nothing.
  put_entries(kBefore);
  write_set_file(set_file(kBefore));
  int unplanned = -1;
  const Outcome guarded = run(registry_payload(), [&](const char *point) {
    if (std::string(point) == "first-op") unplanned = cert_enable("x", kSet);
  });
  EXPECT_EQ(unplanned, 1);
  EXPECT_TRUE(guarded.applied()) << certsvc::log_line(guarded);
  // The plan's own calls went on: only the refused one failed.
  size_t failed_ops = 0;
  for (const certsvc::OpResult &op : guarded.ops) failed_ops += op.failed ? 1 : 0;
  EXPECT_EQ(failed_ops, 1u);
  EXPECT_NE(certsvc::log_line(guarded).find("an op that its plan did not hold was refused"),
            std::string::npos)
      << certsvc::log_line(guarded);
  EXPECT_EQ(entries(), kAfter);
}

// A server-mode commit (the library's cert_enable) of the same set while a
// request holds it waits for the request's end; the request then fails and
// is taken back, and the commit's entry stays.
TEST_F(Journaled, AServerModeCommitDuringAFailedRequestKeepsItsChange) {
  cert_enable_control_fail("cert_enable", 3);  // the request's "c"
  std::atomic<bool> committed{false};
  std::thread commit;
  const std::string bytes = payload(kOps);
  const Outcome outcome = run(bytes, [&](const char *point) {
    if (std::string(point) != "first-op") return;
    // "a", which the request has just made, is one of the commit's too.
    commit = std::thread([&] {
      EXPECT_EQ(cert_enable("a", kSet), 0);
      committed = true;
    });
    // Long enough for a commit that did not wait to be done.
    for (int i = 0; i < 50 && !committed; ++i) g_usleep(10000);
    EXPECT_FALSE(committed) << "the commit did not wait for the request";
  });
  commit.join();
  EXPECT_EQ(outcome.verdict, Verdict::kUndone) << certsvc::log_line(outcome);
  EXPECT_EQ(entries(), (Entries{"a", "old"}));
}

}  // namespace
