// A set owner's registry change, from its bytes to what the service made of
// it, in process: the wire form refuses what is not one, and the handler
// makes a change only for the owner of the set's record and directory.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cert_msg_wire.h"
#include "host_fixture.h"
#include "outcome.h"
#include "registry_change.h"
#include "request_handler.h"

namespace {

using cert_msg_wire::RegistryChange;
using certsvc::Outcome;
using certsvc::Peer;
using certsvc::Refusal;

// Builds changes as structs, encodes them into payloads, and gives those either to the parser
// alone or to the request handler. The parser test alters single bytes of good payloads, so it
// depends on the wire layout. The handler test works on a real set file and directory tree with a
// fixed clock, and its steps build on each other: later ones need the sets and directories that
// earlier ones made.
constexpr uint64_t kNow = 1000000;
// Sixty seconds after kNow, in microseconds.
constexpr uint64_t kLater = kNow + 60000000;

std::string payload_of(const RegistryChange &change, uint64_t deadline = kLater) {
  std::string frame;
  EXPECT_TRUE(
      cert_msg_wire::frame_change(deadline, cert_msg_wire::encode_change_body(change), &frame));
  // The parser and the handler both take the payload without its frame header; the deadline is
  // inside the payload.
  return frame.substr(cert_msg_wire::kHeaderSize);
}

RegistryChange create(const char *name, const char *service) {
  RegistryChange change;
  change.action = RegistryChange::Action::kCreate;
  change.name = name;
  change.function = "event";
  change.actor = "client";
  change.service = service;
  return change;
}

// The lists keep their defaults; a caller that sends kSetLists fills them in afterwards.
RegistryChange by_name(RegistryChange::Action action, const char *name) {
  RegistryChange change;
  change.action = action;
  change.name = name;
  return change;
}

TEST(RegistryChangeWire, EachActionReadsBackAndMalformedOnesAreRefused) {
  RegistryChange lists = by_name(RegistryChange::Action::kSetLists, "web");
  // Entry 0, the cert list, stays at its default, so the payload mixes an untouched list, a
  // replaced one and one taken away.
  lists.lists[1] = {RegistryChange::ListChange::kReplace, {"a1", "a2"}};
  lists.lists[2].change = RegistryChange::ListChange::kTakeAway;
  for (const RegistryChange &change :
       {create("web", "http"), lists, by_name(RegistryChange::Action::kRemove, "web"),
        by_name(RegistryChange::Action::kDelete, "web")}) {
    const std::string payload = payload_of(change);
    ASSERT_TRUE(cert_msg_wire::is_registry_change(payload));
    RegistryChange back;
    uint64_t deadline = 0;
    ASSERT_TRUE(cert_msg_wire::parse_change(payload, &back, &deadline));
    EXPECT_EQ(deadline, kLater);
    // Encoding the parsed change again and comparing bytes checks every field the encoder writes,
    // without comparing structs.
    EXPECT_EQ(payload_of(back), payload);
  }

  const std::string good = payload_of(lists);
  // The name comes last in a remove payload, so its final byte turns "we" into 'w' and a NUL.
  std::string nul_name = payload_of(by_name(RegistryChange::Action::kRemove, "we"));
  nul_name.back() = '\0';
  std::string unknown_action = payload_of(by_name(RegistryChange::Action::kRemove, "web"));
  unknown_action[15] = 9;
  std::string bad_list_change = good;
  // Offset 23: sixteen bytes up to the end of the action, four ahead of the name's text, three for
  // "web".
  bad_list_change[16 + 4 + 3] = 3;  // action, name, then the cert list's change
  // For "more ids than bytes", the first 25 bytes end just after the second list's change, so the
  // four 0xff bytes stand where its id count belongs, with no ids behind them. The 4097-byte name
  // is one over the limit; the encoder still frames it, so the parser must refuse it.
  const struct {
    const char *name;
    std::string payload;
  } malformed[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"a trailing byte", good + "x"},
      {"a NUL in the name", nul_name},
      {"an action that names none", unknown_action},
      {"a list change that names none", bad_list_change},
      {"a name over 4096 bytes",
       payload_of(by_name(RegistryChange::Action::kRemove, std::string(4097, 'n').c_str()))},
      {"more ids than bytes", good.substr(0, 16 + 4 + 3 + 1 + 1) + std::string("\xff\xff\xff\xff")},
  };
  for (const auto &c : malformed) {
    SCOPED_TRACE(c.name);
    RegistryChange back;
    uint64_t deadline = 0;
    EXPECT_FALSE(cert_msg_wire::parse_change(c.payload, &back, &deadline));
  }
}

class RegistryChangeTest : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make directories for other owners";
    // One cert and one CA: c1 is the id the list change uses later, and a1 is the single CA behind
    // the one operation expected when a client set is made.
    write_properties("[c1]\ntype=cert\n[a1]\ntype=ca\n");
    write_set_file("# no sets\n");
    ASSERT_EQ(chmod(set_file_path().c_str(), 0644), 0);
    ASSERT_EQ(chmod(properties_path().c_str(), 0644), 0);
    // With the clock held at kNow, kLater is still ahead however slowly the test runs.
    policy_.now_us = [] { return kNow; };
  }
  Outcome change(uid_t uid, const RegistryChange &what, uint64_t deadline = kLater) {
    // The owner is just the uid in Peer; the test process itself stays root throughout.
    return certsvc::handle_registry_change(Peer{uid, 77}, payload_of(what, deadline), policy_);
  }
  uid_t owner_of(const std::string &path) const {
    struct stat st {};
    // lstat reports on a link itself, not its target. If it fails, st stays zeroed and the result
    // looks like root, but this check has already failed the test.
    EXPECT_EQ(lstat((cert_root() + path).c_str(), &st), 0) << path;
    return st.st_uid;
  }

  certsvc::HandlerPolicy policy_;
};

// Two owners: each makes, changes and deletes its own sets; every try at
// the other's is refused, before anything of it is saved.
TEST_F(RegistryChangeTest, OnlyTheOwnerOfTheRecordAndDirectoryChangesASet) {
  constexpr uid_t kAlice = 4301;
  constexpr uid_t kBob = 4302;
  Outcome made = change(kAlice, create("web", "http"));
  ASSERT_TRUE(made.applied()) << certsvc::log_line(made);
  EXPECT_EQ(made.change->path, "event/client/http/0");
  EXPECT_EQ(made.ops.size(), 1u);  // a client event set gets every CA
  // The shared upper levels stay root's; ownership by the peer starts at the service directory.
  // That is why Bob may not add a set under http but may start smtp.
  EXPECT_EQ(owner_of("event"), 0u);
  EXPECT_EQ(owner_of("event/client"), 0u);
  EXPECT_EQ(owner_of("event/client/http"), kAlice);
  EXPECT_EQ(owner_of("event/client/http/0"), kAlice);
  // Taken after the set is made, so that each refusal below can be shown to leave the file byte
  // for byte the same.
  const std::string saved = read_set_file();

  RegistryChange lists = by_name(RegistryChange::Action::kSetLists, "web");
  lists.lists[0] = {RegistryChange::ListChange::kReplace, {"c1"}};
  // Bob's "web" under smtp would be in a directory of his own, so it is the name that conflicts,
  // not the permission. The late case is a change Alice may make, so only its deadline can refuse
  // it.
  const struct {
    const char *name;
    uid_t peer;
    RegistryChange what;
    Refusal refusal;
  } refused[] = {
      {"another's lists", kBob, lists, Refusal::kNotPermitted},
      {"another's remove", kBob, by_name(RegistryChange::Action::kRemove, "web"),
       Refusal::kNotPermitted},
      {"another's delete", kBob, by_name(RegistryChange::Action::kDelete, "web"),
       Refusal::kNotPermitted},
      {"a set in another's service directory", kBob, create("mine", "http"),
       Refusal::kNotPermitted},
      {"a name that is taken", kBob, create("web", "smtp"), Refusal::kChangeConflict},
      {"no such set", kAlice, by_name(RegistryChange::Action::kRemove, "none"),
       Refusal::kChangeConflict},
      {"a deadline passed", kAlice, lists, Refusal::kTimeUp},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    // A deadline equal to the current time already counts as passed.
    const Outcome outcome = change(c.peer, c.what, c.refusal == Refusal::kTimeUp ? kNow : kLater);
    EXPECT_FALSE(outcome.applied());
    EXPECT_EQ(outcome.refusal, c.refusal) << certsvc::log_line(outcome);
    EXPECT_TRUE(outcome.ops.empty());
    EXPECT_EQ(read_set_file(), saved);
  }

  // The same change that was refused for Bob, and for Alice when late, now goes through.
  EXPECT_TRUE(change(kAlice, lists).applied());
  EXPECT_NE(read_set_file().find("cert=c1;"), std::string::npos) << read_set_file();
  EXPECT_TRUE(change(kBob, create("mail", "smtp")).applied());
  EXPECT_TRUE(change(kBob, create("mail2", "smtp")).applied());
  // Sets of one service are numbered in turn: mail takes 0 and mail2 takes 1, in the directory Bob
  // already owns.
  EXPECT_EQ(owner_of("event/client/smtp/1"), kBob);
  const Outcome deleted = change(kAlice, by_name(RegistryChange::Action::kDelete, "web"));
  EXPECT_TRUE(deleted.applied()) << certsvc::log_line(deleted);
  EXPECT_FALSE(set_file_has_group("web"));
  // Deleting Alice's set must leave Bob's groups in the shared file.
  EXPECT_TRUE(set_file_has_group("mail2"));
}

}  // namespace
