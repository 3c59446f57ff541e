#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "log_capture.h"
#include "roruruv_control.h"
#include "rozeduzari.h"
#include "sharing_fixture.h"
#include "vedevizevuZ_control.h"

namespace sharing_test {
namespace {

using testing_support::LogCapture;
using testing_support::recorded_code;
using testing_support::recorded_message;

constexpr char kProperties[] =
    "[A]\ntype=ca\n"
    "[B]\ntype=ca\n"
    "[D]\ntype=ca\n"
    "[C]\ntype=cert\n";

enum class Direction { add, remove };

int share(Direction direction, const char *id) {
  return direction == Direction::add ? cert_set_use_all_ca_certs_add(id)
                                     : cert_set_use_all_ca_certs_remove(id);
}

// One client event set "web" changed by one call.
struct Change {
  const char *name;
  const char *ca_line;  // the set's "ca" line in the set file, "" for none
  Direction direction;
  const char *id;
  const char *ca_after;    // in the registry and after a reload
  const char *file_value;  // the "ca" value in the saved set file
  Request operations;      // of the one request the change sends
};

const Change kChanges[] = {
    {"AddToSetWithoutCaList", "", Direction::add, "X", "X", "X;", {"+X event/client/http/0"}},
    {"AddToEmptyCaList", "ca=\n", Direction::add, "X", "X", "X;", {"+X event/client/http/0"}},
    {"AddAppends", "ca=A;B;\n", Direction::add, "X", "A,B,X", "A;B;X;", {"+X event/client/http/0"}},
    {"AddOfKnownCa", "ca=B;\n", Direction::add, "A", "B,A", "B;A;", {"+A event/client/http/0"}},
    {"RemoveOnlyCaLeavesEmptyList",
     "ca=A;\n",
     Direction::remove,
     "A",
     "",
     "",
     {"-A event/client/http/0"}},
    // Y is no CA: the remove leaves ca_table as it is.
    {"RemoveOfIdThatIsNoCa",
     "ca=A;Y;\n",
     Direction::remove,
     "Y",
     "A",
     "A;",
     {"-Y event/client/http/0"}},
    // A loaded list keeps its repeats: every copy goes, each one disabled.
    {"RemoveEveryCopy",
     "ca=A;A;\n",
     Direction::remove,
     "A",
     "",
     "",
     {"-A event/client/http/0", "-A event/client/http/0"}},
    {"RemoveKeepsOrder",
     "ca=B;A;D;\n",
     Direction::remove,
     "A",
     "B,D",
     "B;D;",
     {"-A event/client/http/0"}},
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }

class SingleChange : public SharingTest, public ::testing::WithParamInterface<Change> {};

TEST_P(SingleChange, ChangesRegistryFileAndService) {
  const Change &c = GetParam();
  std::string sets = std::string("[web]\npath=event/client/http/0\n") + c.ca_line + "uid=0\n";
  open(kProperties, sets.c_str());
  int was_ca = cert_set_is_ca(c.id);

  EXPECT_EQ(share(c.direction, c.id), 0);
  EXPECT_EQ(ca_of("web"), c.ca_after);
  EXPECT_EQ(commits(), 1);
  EXPECT_EQ(requests(), std::vector<Request>{c.operations});
  EXPECT_EQ(set_file_value("web", "ca"), c.file_value);
  // An add makes the id a CA (X is none before); a remove leaves it one.
  EXPECT_EQ(cert_set_is_ca(c.id), c.direction == Direction::add ? 1 : was_ca);
  EXPECT_EQ(recorded_code(), 0);

  reopen();
  EXPECT_EQ(ca_of("web"), c.ca_after);
}

INSTANTIATE_TEST_SUITE_P(Sharing, SingleChange, ::testing::ValuesIn(kChanges),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SharingTest, NoClientEventSetChangesNothing) {
  open(kProperties,
       "[srv]\npath=event/server/http/0\nca=A;\nuid=0\n"
       "[near]\npath=event/clients/http/0\nuid=0\n");
  const std::string file = read_set_file();

  EXPECT_EQ(cert_set_use_all_ca_certs_add("X"), 0);
  EXPECT_EQ(cert_set_use_all_ca_certs_remove("A"), 0);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(cert_set_is_ca("X"), 0);
  EXPECT_EQ(ca_of("srv"), "A");
  EXPECT_EQ(ca_of("near"), "<none>");
  EXPECT_EQ(read_set_file(), file);
}

TEST_F(SharingTest, SetsThatNeedNoChangeAreNotCommitted) {
  open(kProperties,
       "[web]\npath=event/client/http/0\nca=A;\nuid=0\n"
       "[mail]\npath=event/client/smtp/0\nca=B;A;\nuid=0\n"
       "[files]\npath=event/client/ftp/0\nca=A;B;\nuid=0\n");
  const std::string file = read_set_file();

  EXPECT_EQ(cert_set_use_all_ca_certs_add("A"), 0);     // every one holds it
  EXPECT_EQ(cert_set_use_all_ca_certs_remove("X"), 0);  // nobody holds it
  EXPECT_EQ(read_set_file(), file);
  EXPECT_EQ(commits(), 0);

  EXPECT_EQ(cert_set_use_all_ca_certs_add("B"), 0);  // web only lacks it
  EXPECT_EQ(commits(), 1);
  EXPECT_EQ(requests(), std::vector<Request>{{"+B event/client/http/0"}});
  EXPECT_EQ(ca_of("web"), "A,B");
  EXPECT_EQ(ca_of("mail"), "B,A");
  EXPECT_EQ(ca_of("files"), "A,B");
}

TEST_F(SharingTest, EveryChangedClientEventSetGetsItsOwnCommit) {
  struct Path {
    const char *path;
    bool client_event;
  };
  const Path paths[] = {
      {"event/client/http/0", true},      {"event/client/https/0", true},
      {"event/client/smtp/3", true},      {"event/client/ftp/1", true},
      {"other/event/client/ftp/2", true}, {"event/server/http/0", false},
      {"event/client/imap/0", false},     {"Event/client/http/0", false},
      {"event/clienthttp/0", false},
  };
  std::string sets;
  std::set<std::string> expected_paths;
  for (size_t i = 0; i < std::size(paths); ++i) {
    sets += "[s" + std::to_string(i) + "]\npath=" + paths[i].path + "\nuid=0\n";
    if (paths[i].client_event) expected_paths.insert(paths[i].path);
  }
  open(kProperties, sets.c_str());

  ASSERT_EQ(cert_set_use_all_ca_certs_add("X"), 0);
  std::set<std::string> enabled_paths;
  for (const Request &request : requests()) {
    ASSERT_EQ(request.size(), 1u);
    ASSERT_EQ(request[0].rfind("+X ", 0), 0u) << request[0];
    enabled_paths.insert(request[0].substr(3));
  }
  EXPECT_EQ(enabled_paths, expected_paths);
  EXPECT_EQ(commits(), static_cast<int>(expected_paths.size()));

  reopen();
  for (size_t i = 0; i < std::size(paths); ++i) {
    std::string name = "s" + std::to_string(i);
    EXPECT_EQ(ca_of(name.c_str()), paths[i].client_event ? "X" : "<none>") << paths[i].path;
  }

  ASSERT_EQ(cert_set_use_all_ca_certs_remove("X"), 0);
  for (size_t i = 0; i < std::size(paths); ++i) {
    std::string name = "s" + std::to_string(i);
    EXPECT_EQ(ca_of(name.c_str()), paths[i].client_event ? "" : "<none>") << paths[i].path;
  }
}

// An id borrowed from a registered set's own CA list (as a caller that walks
// one set's list and removes each id does): that set's change frees the
// list, and the walk must go on comparing with the id it was given. The
// walk's order is not defined, so each set lends the id in turn: for all
// but the last of the walk, a walk that kept the borrowed pointer reads
// freed memory (ASan) or misses the sets after it.
TEST_F(SharingTest, IdBorrowedFromASetsOwnListStaysValidForTheWholeWalk) {
  for (const char *lender : {"web", "mail", "files"}) {
    SCOPED_TRACE(lender);
    open(kProperties,
         "[web]\npath=event/client/http/0\nca=A;B;\nuid=0\n"
         "[mail]\npath=event/client/smtp/0\nca=B;A;\nuid=0\n"
         "[files]\npath=event/client/ftp/0\nca=A;\nuid=0\n");
    CertSet *set = cert_set_lookup(lender);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->ca, nullptr);
    const int commits_before = commits();
    char **id = set->ca;
    while (*id != nullptr && std::string(*id) != "A") ++id;
    ASSERT_NE(*id, nullptr);
    EXPECT_EQ(cert_set_use_all_ca_certs_remove(*id), 0);
    EXPECT_EQ(ca_of("web"), "B");
    EXPECT_EQ(ca_of("mail"), "B");
    EXPECT_EQ(ca_of("files"), "");
    EXPECT_EQ(commits() - commits_before, 3);
    cert_set_destroy();
  }
}

// The walk's order is that of the client event set list, which follows the
// set table: which set came first is read from the requests.
TEST_F(SharingTest, FailedCommitStopsTheWalk) {
  open(kProperties,
       "[web]\npath=event/client/http/0\nuid=0\n"
       "[mail]\npath=event/client/smtp/0\nuid=0\n"
       "[files]\npath=event/client/ftp/0\nuid=0\n");
  cert_msg_control_fail("cert_msg_send_req", 2);

  EXPECT_EQ(cert_set_use_all_ca_certs_add("X"), 1);
  EXPECT_EQ(commits(), 2);
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), "Error configuring certs");
  ASSERT_EQ(requests().size(), 1u);
  ASSERT_EQ(requests()[0].size(), 1u);
  const std::string first_path = requests()[0][0].substr(3);

  std::string first, second, third;
  for (const char *name : {"web", "mail", "files"}) {
    if (ca_of(name) == "<none>") {
      EXPECT_TRUE(third.empty()) << "two sets untouched";
      third = name;
    } else if (first_path == cert_set_get_path(cert_set_lookup(name))) {
      first = name;
    } else {
      EXPECT_TRUE(second.empty()) << "two sets changed but not sent";
      second = name;
    }
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(ca_of(second.c_str()), "X");  // changed in the registry only

  reopen();
  EXPECT_EQ(ca_of(first.c_str()), "X");
  EXPECT_EQ(ca_of(second.c_str()), "<none>");
  EXPECT_EQ(ca_of(third.c_str()), "<none>");
}

struct Refusal {
  const char *name;
  const char *ca_line;
  Direction direction;
  const char *id;
  const char *ca_after;
};

// A list loaded from the set file is not checked, so it may hold an id that
// is no CA; the insert of the changed list then refuses.
const Refusal kRefusals[] = {
    {"Add", "ca=Z;\n", Direction::add, "X", "Z"},
    {"Remove", "ca=Z;A;\n", Direction::remove, "A", "Z,A"},
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class RefusedList : public SharingTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedList, IsReportedAndStopsTheWalk) {
  const Refusal &r = GetParam();
  std::string sets = std::string("[web]\npath=event/client/http/0\n") + r.ca_line + "uid=0\n";
  open(kProperties, sets.c_str());
  const std::string file = read_set_file();
  LogCapture log;

  EXPECT_EQ(share(r.direction, r.id), 1);
  EXPECT_TRUE(log.warnings_are({"Bad cert_set configuration"}));
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), "Bad cert_set configuration");
  EXPECT_EQ(ca_of("web"), r.ca_after);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(read_set_file(), file);
  // An add has entered the id before the insert refused.
  EXPECT_EQ(cert_set_is_ca(r.id), 1);
}

INSTANTIATE_TEST_SUITE_P(Sharing, RefusedList, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SharingTest, ServerEnablesAndDisablesDirectly) {
  write_properties(kProperties);
  write_set_file(
      "[web]\npath=event/client/http/0\nuid=0\n"
      "[files]\npath=event/client/ftp/0\nca=A;\nuid=0\n");
  ASSERT_EQ(g_mkdir_with_parents((cert_root() + "event/client/http/0").c_str(), 0755), 0);
  ASSERT_EQ(cert_set_init_server(static_cast<int>(getuid())), 0);

  ASSERT_EQ(cert_set_use_all_ca_certs_add("A"), 0);
  ASSERT_EQ(cert_enable_control_log_size(), 1u);
  const cert_enable_control_call *call = cert_enable_control_log(0);
  EXPECT_EQ(call->enable, 1);
  EXPECT_STREQ(call->id, "A");
  EXPECT_STREQ(call->path, "event/client/http/0");
  EXPECT_EQ(call->result, 0);
  EXPECT_EQ(access((cert_root() + "event/client/http/0/A").c_str(), F_OK), 0);

  ASSERT_EQ(cert_set_use_all_ca_certs_remove("A"), 0);
  ASSERT_EQ(cert_enable_control_log_size(), 3u);
  std::set<std::string> disabled;
  for (size_t i = 1; i < 3; ++i) {
    call = cert_enable_control_log(i);
    EXPECT_EQ(call->enable, 0);
    EXPECT_STREQ(call->id, "A");
    disabled.insert(call->path);
  }
  EXPECT_EQ(disabled, (std::set<std::string>{"event/client/http/0", "event/client/ftp/0"}));
  EXPECT_NE(access((cert_root() + "event/client/http/0/A").c_str(), F_OK), 0);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req"), 0);

  cert_set_destroy();
  ASSERT_EQ(cert_set_init_server(static_cast<int>(getuid())), 0);
  EXPECT_EQ(ca_of("web"), "");
  EXPECT_EQ(ca_of("files"), "");
}

// An id that the codec cannot encode could never reach the set file, and
// would fail every later commit: an add that would give it to a set refuses
// it before anything changes, and the next walk goes through. No set holds
// such an id, so a remove has nothing to do, and neither has an add without
// client event sets: both return 0 and record nothing.
TEST_F(SharingTest, IdThatTheSetFileCannotHoldIsRefusedOnlyWhereItWouldChangeASet) {
  open(kProperties,
       "[web]\npath=event/client/http/0\nca=A;\nuid=0\n"
       "[files]\npath=event/client/ftp/0\nuid=0\n");
  const std::string file = read_set_file();
  const char kRefusal[] = "CA certificate id '' cannot be stored in the set file";
  {
    LogCapture log;
    EXPECT_EQ(cert_set_use_all_ca_certs_remove(""), 0);
    EXPECT_TRUE(log.warnings_are({}));
    EXPECT_EQ(recorded_code(), 0);
  }
  LogCapture log;
  EXPECT_EQ(cert_set_use_all_ca_certs_add(""), 1);
  EXPECT_TRUE(log.warnings_are({kRefusal}));
  EXPECT_EQ(recorded_code(), 13);
  EXPECT_EQ(recorded_message(), kRefusal);
  EXPECT_EQ(cert_set_is_ca(""), 0);
  EXPECT_EQ(ca_of("web"), "A");
  EXPECT_EQ(ca_of("files"), "<none>");
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(read_set_file(), file);

  EXPECT_EQ(cert_set_use_all_ca_certs_add("B"), 0);
  EXPECT_EQ(commits(), 2);
  reopen();
  EXPECT_EQ(ca_of("web"), "A,B");
  EXPECT_EQ(ca_of("files"), "B");
}

TEST_F(SharingTest, IdThatTheSetFileCannotHoldWithoutClientEventSets) {
  open(kProperties, "[mail]\npath=event/server/smtp/0\nca=A;\nuid=0\n");
  const std::string file = read_set_file();
  LogCapture log;
  EXPECT_EQ(cert_set_use_all_ca_certs_add(""), 0);
  EXPECT_EQ(cert_set_use_all_ca_certs_remove(""), 0);
  EXPECT_TRUE(log.warnings_are({}));
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_EQ(cert_set_is_ca(""), 0);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(read_set_file(), file);
}

// The walks do nothing without a registry, and refuse a NULL id quietly.
TEST_F(SharingTest, ClosedRegistryAndNullId) {
  LogCapture log;
  EXPECT_EQ(cert_set_use_all_ca_certs_add("X"), 0);
  EXPECT_EQ(cert_set_use_all_ca_certs_remove("X"), 0);
  EXPECT_EQ(cert_set_use_all_ca_certs_add(nullptr), 1);
  EXPECT_EQ(cert_set_use_all_ca_certs_remove(nullptr), 1);

  open(kProperties, "[web]\npath=event/client/http/0\nca=A;\nuid=0\n");
  EXPECT_EQ(cert_set_use_all_ca_certs_add(nullptr), 1);
  EXPECT_EQ(cert_set_use_all_ca_certs_remove(nullptr), 1);
  EXPECT_EQ(ca_of("web"), "A");
  EXPECT_EQ(commits(), 0);
  EXPECT_TRUE(log.warnings_are({}));
  EXPECT_EQ(recorded_code(), 0);
}

}  // namespace
}  // namespace sharing_test
