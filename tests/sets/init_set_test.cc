// Making new sets: refusals, the index under a base, the preset CA list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "rozeduzari.h"
#include "sets_fixture.h"
#include "vevaroderov_control.h"

namespace sets_test {
namespace {

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::recorded_code;
using testing_support::recorded_message;

// A set file with one set per path, named s0, s1, ...
std::string sets_with_paths(const std::vector<const char *> &paths) {
  std::string text = testing_support::kSetFileWithoutSets;
  // Names come from the position, so a path given twice still makes two sets, as the case of
  // duplicates needs.
  for (size_t i = 0; i < paths.size(); ++i)
    text += "[s" + std::to_string(i) + "]\npath=" + paths[i] + "\n";
  return text;
}

struct IndexCase {
  const char *what;
  std::vector<const char *> paths;
  const char *new_path;  // of a new set for event/client/http
};

// The new index is the lowest one not taken: 0 and 2 leave 1. A path counts when the base occurs
// in it at all, and its index is read at the base's length plus one. For event/client/https/0 that
// place holds /0, which reads as 0, so 0 is taken and the new set gets 1. In x/event/client/http/3
// the same place holds p/3, again 0, and not the 3.
const IndexCase kIndexCases[] = {
    {"first of its base", {}, "event/client/http/0"},
    {"second of its base", {"event/client/http/0"}, "event/client/http/1"},
    {"gap", {"event/client/http/0", "event/client/http/2"}, "event/client/http/1"},
    {"only 1", {"event/client/http/1"}, "event/client/http/0"},
    {"0 1 2",
     {"event/client/http/2", "event/client/http/0", "event/client/http/1"},
     "event/client/http/3"},
    {"duplicates count once",
     {"event/client/http/0", "event/client/http/0"},
     "event/client/http/1"},
    {"index x reads as 0", {"event/client/http/x"}, "event/client/http/1"},
    {"reading stops at a non-digit",
     {"event/client/http/0", "event/client/http/1x"},
     "event/client/http/2"},
    {"index read as decimal", {"event/client/http/0x1"}, "event/client/http/1"},
    {"sign allowed", {"event/client/http/0", "event/client/http/+1"}, "event/client/http/2"},
    {"negative passed over", {"event/client/http/-1"}, "event/client/http/0"},
    {"beyond n passed over",
     {"event/client/http/0", "event/client/http/99999999999999999999"},
     "event/client/http/1"},
    {"longer service counts", {"event/client/https/0"}, "event/client/http/1"},
    {"5 alone", {"event/client/http/5"}, "event/client/http/0"},
    {"path without an index", {"event/client/http/"}, "event/client/http/1"},
    {"path that is the base", {"event/client/http"}, "event/client/http/1"},
    {"base anywhere, index read at a fixed place",
     {"x/event/client/http/3"},
     "event/client/http/1"},
    {"other bases ignored",
     {"event/server/http/0", "event/client/smtp/0", "other/client/http/0"},
     "event/client/http/0"},
};

TEST_F(SetsTest, IndexChoice) {
  for (const IndexCase &c : kIndexCases) {
    SCOPED_TRACE(c.what);
    open_registry(sets_with_paths(c.paths));
    CertSet *set = cert_set_init_set("new", "event", "client", "http");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(cert_set_get_path(set), c.new_path);
    // Closing here lets the next case start from its own set file alone; the set belongs to the
    // registry, so its path is checked first.
    cert_set_destroy();
  }
}

TEST_F(SetsTest, NewSetIsRegisteredButNotSaved) {
  const std::string sets = sets_with_paths({"event/client/http/0"});
  write_properties(kProperties);
  write_set_file(sets);
  ASSERT_EQ(cert_set_init_server(4321), 0);
  // Capturing starts after the registry is open, so the log holds what the creation itself
  // reports.
  LogCapture log;
  CertSet *set = cert_set_init_set("new", "event", "client", "http");
  ASSERT_NE(set, nullptr);
  // The caller gets the registry's own entry, not a copy of it.
  EXPECT_EQ(cert_set_lookup("new"), set);
  EXPECT_STREQ(set->name, "new");
  EXPECT_EQ(set->uid, 4321);
  EXPECT_STREQ(set->path, "event/client/http/1");
  EXPECT_EQ(cert_set_size(), 2u);
  // The file still has the text written above: making a set does not save it.
  EXPECT_EQ(read_set_file(), sets);
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(recorded_code(), 0);
  // A second set of the base takes the next index.
  CertSet *next = cert_set_init_set("next", "event", "client", "http");
  ASSERT_NE(next, nullptr);
  // Index 1 is taken only in memory by the unsaved set, so a result of 2 shows that the choice
  // looks at the open registry and not at the file.
  EXPECT_STREQ(next->path, "event/client/http/2");
}

TEST_F(SetsTest, OwnerOfAClientsNewSetIsItsRealUid) {
  open_registry(testing_support::kSetFileWithoutSets);
  CertSet *set = cert_set_init_set("new", "event", "client", "http");
  ASSERT_NE(set, nullptr);
  // No uid is handed over in this test, unlike the 4321 given to cert_set_init_server above, so
  // the process's own one is expected.
  EXPECT_EQ(set->uid, static_cast<int>(getuid()));
}

// One refused call. The message is expected both in the log and in the recorded error; the code is
// 14 for a name already in use and 13 for the other refusals in the table.
struct RefusalCase {
  const char *what;
  const char *name;
  const char *function;
  const char *actor;
  const char *service;
  int code;
  std::string message;
};

// The longest component that is accepted and the first length that is refused. Both must be
// defined above kRefusals, which takes k256.c_str() while it is being initialized.
const std::string k255(255, 's');
const std::string k256(256, 's');
// The message as the 256-byte report buffer holds it.
std::string reported(const std::string &message) { return message.substr(0, 255); }

// The taken name comes with a bad path as well, which pins that the name is checked first. A NULL
// component prints as nothing, so a missing actor gives event//http. The message for the long
// service would be 13 + 256 + 20 = 289 bytes; the buffer keeps 255, that is event/client/ and 242
// of the letters, without the closing words.
const RefusalCase kRefusals[] = {
    {"no name", nullptr, "event", "client", "http", 13, "No certificate set name received"},
    {"empty name", "", "event", "client", "http", 13, "No certificate set name received"},
    {"taken before the path", "web", "bad/fn", "nobody", "..", 14,
     "Certificate set name 'web' exists"},
    {"[", "a[b", "event", "client", "http", 13, "Certificate set name is not valid"},
    {"]", "a]b", "event", "client", "http", 13, "Certificate set name is not valid"},
    {"newline", "a\nb", "event", "client", "http", 13, "Certificate set name is not valid"},
    {"delete byte", "a\x7f", "event", "client", "http", 13, "Certificate set name is not valid"},
    {"not UTF-8", "caf\xe9", "event", "client", "http", 13, "Certificate set name is not valid"},
    {"slash in function", "n", "bad/fn", "client", "http", 13,
     "bad/fn/client/http is not a valid path"},
    {"function ..", "n", "..", "client", "http", 13, "../client/http is not a valid path"},
    {"service ..", "n", "event", "client", "..", 13, "event/client/.. is not a valid path"},
    {"service .", "n", "event", "client", ".", 13, "event/client/. is not a valid path"},
    {"empty service", "n", "event", "client", "", 13, "event/client/ is not a valid path"},
    {"actor case", "n", "event", "Client", "http", 13, "event/Client/http is not a valid path"},
    {"unknown actor", "n", "event", "peer", "http", 13, "event/peer/http is not a valid path"},
    {"service of 256 bytes", "n", "event", "client", k256.c_str(), 13,
     reported("event/client/" + k256 + " is not a valid path")},
    {"function of 256 bytes", "n", k256.c_str(), "client", "http", 13,
     reported(k256 + "/client/http is not a valid path")},
    {"no function", "n", nullptr, "client", "http", 13, "/client/http is not a valid path"},
    {"no actor", "n", "event", nullptr, "http", 13, "event//http is not a valid path"},
    {"no service", "n", "event", "client", nullptr, 13, "event/client/ is not a valid path"},
};

TEST_F(SetsTest, Refusals) {
  // The set web is what the case of the taken name collides with, and the reason why the size
  // stays 1 below.
  open_registry("[web]\npath=event/client/http/0\n");
  for (const RefusalCase &c : kRefusals) {
    SCOPED_TRACE(c.what);
    // Without this, the error of the case before, often with the same code, could pass for one
    // that this case failed to record.
    cert_util_control_clear_error();
    LogCapture log;
    EXPECT_EQ(cert_set_init_set(c.name, c.function, c.actor, c.service), nullptr);
    EXPECT_TRUE(log.warnings_are({c.message}));
    EXPECT_EQ(recorded_code(), c.code);
    EXPECT_EQ(recorded_message(), c.message);
    EXPECT_EQ(cert_set_size(), 1u);
  }
  // Nothing was made below the root.
  EXPECT_TRUE(directory_is_empty(cert_root()));
}

TEST_F(SetsTest, ComponentsOf255BytesPass) {
  open_registry(testing_support::kSetFileWithoutSets);
  // The whole path has 255 + 8 + 255 + 2 = 520 bytes, so the limit holds for each component and
  // not for their sum.
  CertSet *set = cert_set_init_set("long", k255.c_str(), "server", k255.c_str());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(std::string(set->path), k255 + "/server/" + k255 + "/0");
}

TEST_F(SetsTest, ActorTableIsReadAtEachCall) {
  open_registry(testing_support::kSetFileWithoutSets);
  // The table is global: the old entry has to come back before the test ends, or later tests would
  // see the changed actor. The checks in between are EXPECT, which do not return early and skip
  // that.
  const char *saved = cert_set_actor[1];
  cert_set_actor[1] = "peer";
  EXPECT_NE(cert_set_init_set("one", "event", "peer", "http"), nullptr);
  // With its entry replaced, server is refused like an unknown actor, though it was valid when the
  // registry was opened.
  EXPECT_EQ(cert_set_init_set("two", "event", "server", "http"), nullptr);
  cert_set_actor[1] = saved;
  EXPECT_STREQ(cert_set_actor[0], "client");
  EXPECT_STREQ(cert_set_actor[1], "server");
}

// An actor entry that holds "/" would name other directories than the set's
// path does: it is refused like any path outside the rules, and nothing is
// made below the root.
TEST_F(SetsTest, ActorEntryWithASlashIsRefused) {
  open_registry(testing_support::kSetFileWithoutSets);
  const char *saved = cert_set_actor[0];
  cert_set_actor[0] = "client/../../x";
  LogCapture log;
  // The actor equals a table entry here, so a lookup in the table alone would accept it; the
  // refusal has to come from the slash.
  EXPECT_EQ(cert_set_init_set("one", "event", "client/../../x", "http"), nullptr);
  cert_set_actor[0] = saved;
  EXPECT_TRUE(log.warnings_are({"event/client/../../x/http is not a valid path"}));
  EXPECT_EQ(recorded_code(), 13);
  EXPECT_EQ(cert_set_size(), 0u);
  EXPECT_TRUE(directory_is_empty(cert_root()));
}

TEST_F(SetsTest, ClosedRegistryIsRefused) {
  LogCapture log;
  // The arguments are valid in themselves and no registry was opened, which leaves the closed
  // registry as the only ground for refusal.
  EXPECT_EQ(cert_set_init_set("n", "event", "client", "http"), nullptr);
  EXPECT_TRUE(log.warnings_are({"Certificate set registry is not open"}));
  EXPECT_EQ(recorded_code(), 13);
  EXPECT_TRUE(directory_is_empty(cert_root()));
}

struct CaCase {
  const char *function;
  const char *actor;
  const char *service;
  // The text NULL stands for no list at all, which differs from an empty one.
  const char *ca;  // sorted
};

// The preset depends on all three components: server, imap and other each lose it on their own.
// The function is not compared as a whole, since xevent still gets the list.
constexpr CaCase kCaCases[] = {
    {"event", "client", "http", "ca1,ca2"},  {"event", "client", "smtp", "ca1,ca2"},
    {"event", "client", "ftp", "ca1,ca2"},   {"event", "client", "https", "ca1,ca2"},
    {"xevent", "client", "http", "ca1,ca2"}, {"event", "server", "http", "NULL"},
    {"event", "client", "imap", "NULL"},     {"other", "client", "http", "NULL"},
};

TEST_F(SetsTest, ClientEventSetsGetEveryCa) {
  open_registry(testing_support::kSetFileWithoutSets);
  int n = 0;
  for (const CaCase &c : kCaCases) {
    SCOPED_TRACE(testing::Message() << c.function << "/" << c.actor << "/" << c.service);
    // The registry stays open across the cases, so each set needs a fresh name; a repeated one
    // would be refused as taken.
    const std::string name = "set" + std::to_string(n++);
    CertSet *set = cert_set_init_set(name.c_str(), c.function, c.actor, c.service);
    ASSERT_NE(set, nullptr);
    // Sorted before comparing, so the test does not depend on the order in which the ids are
    // listed.
    EXPECT_EQ(show_sorted(set->ca), c.ca);
    EXPECT_EQ(set->cert, nullptr);
    EXPECT_EQ(set->trusted, nullptr);
  }
}

TEST_F(SetsTest, ClientEventSetWithoutKnownCasGetsAnEmptyList) {
  // The only known certificate is of type cert, so there is no CA to preset.
  open_registry(testing_support::kSetFileWithoutSets, "[a]\ntype=cert\n");
  CertSet *smtp = cert_set_init_set("mail", "event", "client", "smtp");
  ASSERT_NE(smtp, nullptr);
  // An empty list, not NULL: the preset applied but found nothing. The server set below has no
  // list because the preset does not apply to it.
  EXPECT_EQ(show(smtp->ca), "");
  CertSet *server = cert_set_init_set("srv", "event", "server", "http");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->ca, nullptr);
}

}  // namespace
}  // namespace sets_test
