// The commands that only read: their text and JSON on the small registry,
// the busy lock, and check against planted directory entries.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

// Runs certset commands on a small registry in the test's own base directory and compares exit
// status, standard output and standard error. Two tables drive parameterised tests: kQueries fixes
// the exact output of a command, and kQuestions takes one command through yes, no, trouble and
// busy in that order on the same registry. The single tests after them first put the registry or
// its directories into a special state, such as a held lock, a removed entry or a newly listed CA,
// and then compare what certset reports. Where a command must not change the registry, the set
// file is read again and compared byte for byte.
struct OutputCase {
  // Used unchanged as the last part of the gtest test name, so it has to be unique in the table
  // and made of letters, digits and underscores.
  const char *name;
  // Passed on as they stand. The cases put --json before the command in some rows and after it in
  // others, so both positions stay covered.
  std::vector<std::string> args;
  int status;
  // A nullptr leaves standard output uncompared, as RemoveCaOfUnknownIdWarns does; an empty string
  // would demand that nothing was printed.
  const char *out;       // "@BASE@" stands for the base directory
  // Compared in every case, so a row that leaves it out asserts that the command printed no
  // warning. Unlike out, it does not go through with_base(), so "@BASE@" would not be replaced
  // here.
  const char *err = "";  // standard error
};

// gtest would print the case's bytes, padding included.
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

// ListText has to stay the first row, because RootOptionAndVariable takes its expected text from
// kQueries[0]. The rows also keep an absent list apart from an empty one: web has one cert id, no
// ca list and an empty trusted list, which is "1  -  0" in text, 1, null and 0 in the JSON of
// list, and "none" against "empty" in show.
const OutputCase kQueries[] = {
    {"ListText",
     {"list"},
     0,
     "NAME         PATH                 UID   CERT  CA  TRUSTED\n"
     "ftp-client   event/client/ftp/0   0     -     2   -\n"
     "http-client  event/client/http/0  0     -     2   -\n"
     "web          web/server/https/0   1000  1     -   0\n"},
    {"ListJson",
     {"--json", "list"},
     0,
     "{\"sets\":["
     "{\"name\":\"ftp-client\",\"name_encoded\":\"ftp-client\",\"path\":\"event/client/ftp/"
     "0\",\"uid\":0,"
     "\"cert\":null,\"ca\":2,\"trusted\":null},"
     "{\"name\":\"http-client\",\"name_encoded\":\"http-client\",\"path\":\"event/client/http/"
     "0\",\"uid\":0,"
     "\"cert\":null,\"ca\":2,\"trusted\":null},"
     "{\"name\":\"web\",\"name_encoded\":\"web\",\"path\":\"web/server/https/0\",\"uid\":1000,"
     "\"cert\":1,\"ca\":null,\"trusted\":0}]}\n"},
    {"ShowText",
     {"show", "web"},
     0,
     "name      web\n"
     "path      web/server/https/0\n"
     "uid       1000\n"
     "function  web\n"
     "cert      1 id\n"
     "ca        none\n"
     "trusted   empty\n"
     "cert:\n"
     "  device-key\n"},
    {"ShowJson",
     {"show", "web", "--json"},
     0,
     "{\"name\":\"web\",\"name_encoded\":\"web\",\"path\":\"web/server/https/"
     "0\",\"uid\":1000,\"cert\":[\"device-key\"],\"cert_encoded\":[\"device-key\"],"
     "\"ca\":null,\"ca_encoded\":null,\"trusted\":[],\"trusted_encoded\":[],\"function\":\"web\"}"
     "\n"},
    {"ShowListsInStoredOrder",
     {"show", "http-client"},
     0,
     "name      http-client\n"
     "path      event/client/http/0\n"
     "uid       0\n"
     "function  event\n"
     "cert      none\n"
     "ca        2 ids\n"
     "trusted   none\n"
     "ca:\n"
     "  corp-root\n"
     "  partner/ca#2\n"},
    {"CertsText",
     {"certs"},
     0,
     "ID               KINDS\n"
     "device-key       cert\n"
     "web server cert  cert\n"},
    {"CertsJson",
     {"--json", "certs"},
     0,
     "{\"certs\":[{\"id\":\"device-key\",\"id_encoded\":\"device-key\",\"kinds\":[\"cert\"]},"
     "{\"id\":\"web server "
     "cert\",\"id_encoded\":\"web%20server%20cert\",\"kinds\":[\"cert\"]}]}\n"},
    {"KindOfCa", {"kind", "partner/ca#2"}, 0, "partner/ca#2: ca\n"},
    {"KindOfTrusted",
     {"--json", "kind", "update-server"},
     0,
     "{\"id\":\"update-server\",\"id_encoded\":\"update-server\",\"kinds\":[\"trusted\"]}\n"},
    {"KindOfUnknownIdFails", {"kind", "nope"}, 1, "nope: none\n"},
    {"KindOfUnknownIdJson",
     {"kind", "--json", "nope"},
     1,
     "{\"id\":\"nope\",\"id_encoded\":\"nope\",\"kinds\":[]}\n"},
    {"KindOfDashedIdAfterDoubleDash", {"kind", "--", "-x"}, 1, "-x: none\n"},
    {"InUseByServerSet", {"in-use", "device-key"}, 0, "device-key: in use\n"},
    {"HeldByClientSetsOnly", {"in-use", "corp-root"}, 1, "corp-root: not in use\n"},
    {"InUseJson",
     {"--json", "in-use", "corp-root"},
     1,
     "{\"id\":\"corp-root\",\"id_encoded\":\"corp-root\",\"in_use\":false}\n"},
    // A typo is not answered as if it were a real id.
    {"InUseOfUnknownIdWarns",
     {"in-use", "corp-rot"},
     1,
     "corp-rot: not in use\n",
     "certset: in-use: warning: 'corp-rot' is no id that the properties file lists; did you "
     "mean 'corp-root'?\n"},
    {"RemoveCaOfUnknownIdWarns",
     {"remove-ca", "nope"},
     0,
     nullptr,
     "certset: remove-ca: warning: 'nope' is no id that the properties file lists\n"},
    {"CheckClean", {"check"}, 0, "3 sets: every directory matches its set\n"},
    {"CheckCleanJson",
     {"check", "--json"},
     0,
     "{\"ok\":true,\"sets\":["
     "{\"name\":\"ftp-client\",\"name_encoded\":\"ftp-client\",\"path\":\"event/client/ftp/0\","
     "\"directory\":\"@BASE@/certs/event/client/ftp/0/\",\"state\":\"ok\",\"missing\":[],"
     "\"not_files\":[],\"stray\":[]},"
     "{\"name\":\"http-client\",\"name_encoded\":\"http-client\",\"path\":\"event/client/http/0\","
     "\"directory\":\"@BASE@/certs/event/client/http/0/\",\"state\":\"ok\",\"missing\":[],"
     "\"not_files\":[],\"stray\":[]},"
     "{\"name\":\"web\",\"name_encoded\":\"web\",\"path\":\"web/server/https/0\","
     "\"directory\":\"@BASE@/certs/web/server/https/0/\",\"state\":\"ok\",\"missing\":[],"
     "\"not_files\":[],\"stray\":[]}],\"unclaimed\":[],\"unsafe_directories\":[],"
     "\"temp_files\":[],\"lacking_ca\":[],\"interrupted_commits\":[],\"service_journal_pending\":"
     "false}\n"},
};

class QueryTest : public CertsetTest, public testing::WithParamInterface<OutputCase> {};

// The comparison of the set file matters most for remove-ca: with an id that nothing lists it
// still exits 0, and must then leave the file as it was.
TEST_P(QueryTest, PrintsAndLeavesSetFile) {
  make_registry();
  const std::string before = read_set_file();
  const Outcome run = certset(GetParam().args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  if (GetParam().out != nullptr) {
    EXPECT_EQ(run.out, with_base(GetParam().out));
  }
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(read_set_file(), before);
}

INSTANTIATE_TEST_SUITE_P(Certset, QueryTest, testing::ValuesIn(kQueries),
                         [](const auto &info) { return std::string(info.param.name); });

using CertsetQueryTest = CertsetTest;

// A set name that the registry lacks is trouble (2), whereas an unknown id given to 'kind' is an
// ordinary no (1). The "code 13" in the message is a separate number from the exit status.
TEST_F(CertsetQueryTest, UnknownSetIsNamed) {
  make_registry();
  const Outcome run = certset({"show", "zzz"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "certset: show: no certificate set named 'zzz' (code 13)\n");
}

TEST_F(CertsetQueryTest, EmptyRegistry) {
  // The first argument is the text of the properties file and the second that of the set file.
  // Both files exist but are empty, which certset answers as a registry without sets, not as the
  // missing registry of BaseWithoutRegistryNamesInitAndLeavesNothing.
  make_registry("", "");
  EXPECT_EQ(certset({"list"}).out, "no certificate sets\n");
  EXPECT_EQ(certset({"list", "--json"}).out, "{\"sets\":[]}\n");
  EXPECT_EQ(certset({"certs"}).out, "no cert ids\n");
  EXPECT_EQ(certset({"check"}).out, "no certificate sets\n");
}

// Ids are bytes: text shows a newline and a byte that is not UTF-8 escaped
// on one line; JSON stays valid.
TEST_F(CertsetQueryTest, IdsThatAreNotPrintable) {
  // The set file stores ids percent-encoded and separated by semicolons. The first id decodes to
  // "odd", a newline, "id" and the byte FF; the second to "café" and a backslash.
  make_registry(kProperties,
                "[odd]\npath=fn/server/svc/0\ntrusted=odd%0Aid%FF;caf%C3%A9%5C;\nuid=0\n");
  // Text escapes the newline as \x0a and the byte FF as \xff, doubles the backslash so that a real
  // one cannot be taken for an escape, and leaves the valid UTF-8 of the é alone.
  const Outcome text = certset({"show", "odd"});
  EXPECT_NE(text.out.find("trusted:\n  odd\\x0aid\\xff\n  caf\xc3\xa9\\\\\n"), std::string::npos)
      << text.out;
  const Outcome json = certset({"--json", "show", "odd"});
  EXPECT_NE(json.out.find("\"trusted\":[\"odd\\nid\\u00ff\",\"caf\xc3\xa9\\\\\"]"),
            std::string::npos)
      << json.out;
}

// Without --root the base directory comes from VEVARODEROV_BASE; --root
// wins over it.
TEST_F(CertsetQueryTest, RootOptionAndVariable) {
  make_registry();
  const Outcome from_variable = run_certset({"list"}, {{"VEVARODEROV_BASE", base()}});
  EXPECT_EQ(from_variable.status, 0) << from_variable.err;
  EXPECT_EQ(from_variable.out, kQueries[0].out);
  // The variable names a directory that does not exist, so the right listing can only come from
  // --root.
  const Outcome from_option =
      run_certset({"--root", base(), "list"}, {{"VEVARODEROV_BASE", base() + "/nowhere"}});
  EXPECT_EQ(from_option.out, kQueries[0].out);
}

// A base directory that holds no set file, as a package leaves it before
// 'certset init': every command says how to make the registry, and nothing is
// left behind (no lock file).
TEST_F(CertsetQueryTest, BaseWithoutRegistryNamesInitAndLeavesNothing) {
  // The order matters: the properties file written in the second pass is not removed, so the empty
  // directory has to be tried first.
  for (const bool with_properties : {false, true}) {
    SCOPED_TRACE(with_properties ? "properties file only" : "empty base directory");
    if (with_properties) write_properties(kProperties);
    // Taken after the properties file is written, so any difference at the end of the pass is
    // something that certset left behind.
    const std::set<std::string> before = testing_support::entries_of(base());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"list"}, {"in-use", "corp-root"}, {"check"}}) {
      const Outcome run = certset(args);
      EXPECT_EQ(run.status, 2) << args[0];
      EXPECT_EQ(run.out, "");
      // The exit status is 2 although the message ends in "code 1"; scripts go by the status.
      EXPECT_EQ(run.err, "certset: " + args[0] + ": no registry at " + base() +
                             " (run 'certset init " + base() + "') (code 1)\n");
    }
    EXPECT_EQ(testing_support::entries_of(base()), before);
  }
}

// Every command that answers a question, in each of the four outcomes a
// script tells apart: yes (0), no (1), trouble (2: here, no registry at
// all) and a registry that stayed busy (3).
struct Question {
  const char *name;
  // Run for the yes, the trouble and the busy outcome, and again for the no when no_args is empty.
  std::vector<std::string> args;
  // What makes the answer no on the registry of kSets (nothing for a
  // command whose no comes from its argument).
  std::vector<std::string> no_args;
  bool break_directory;  // the no: an entry of a set taken away
  bool plant_stray;      // the no: an entry that names no id
};

void PrintTo(const Question &q, std::ostream *os) { *os << q.name; }

// A case needs either no_args or one of the two flags, otherwise its second run would repeat the
// yes. Repair gets a stray entry that names no id, while its dry run gets a missing entry: each
// has to be something that makes that command answer 1. The "0" after --server only holds a place,
// which the test fills with the uid it runs under.
const Question kQuestions[] = {
    {"InUse", {"in-use", "device-key"}, {"in-use", "corp-root"}, false, false},
    {"Kind", {"kind", "corp-root"}, {"kind", "nope"}, false, false},
    {"Check", {"check"}, {}, true, false},
    {"RepairDryRun", {"repair", "--dry-run"}, {}, true, false},
    {"Repair", {"--server", "0", "repair"}, {}, false, true},
};

class QuestionTest : public CertsetTest, public testing::WithParamInterface<Question> {};

TEST_P(QuestionTest, YesNoTroubleAndBusyEachHaveTheirStatus) {
  const Question &question = GetParam();
  make_registry();
  std::vector<std::string> args = question.args;
  if (args[0] == "--server") args[1] = std::to_string(getuid());
  // The yes has to come first, while the directories still match; the damage done below is never
  // undone.
  const Outcome yes = certset(args);
  EXPECT_EQ(yes.status, 0) << yes.out << yes.err;

  if (question.break_directory) {
    ASSERT_EQ(unlink((cert_root() + "web/server/https/0/device-key").c_str()), 0);
  }
  // Entry names leave letters unescaped, so "x%41" is not how the id "xA" would be written, and
  // the entry belongs to no id.
  if (question.plant_stray) make_directory("web/server/https/0", {"x%41"});
  const Outcome no = certset(question.no_args.empty() ? args : question.no_args);
  EXPECT_EQ(no.status, 1) << no.out << no.err;

  // --root goes in front of the command's own arguments, including the --server of the Repair
  // case.
  std::vector<std::string> nowhere = {"--root", base() + "/nowhere"};
  nowhere.insert(nowhere.end(), args.begin(), args.end());
  const Outcome trouble = run_certset(nowhere);
  EXPECT_EQ(trouble.status, 2) << trouble.err;
  EXPECT_EQ(trouble.out, "");

  // Opened without O_CREAT, so the lock file must already exist here. BusyRegistryExitsThree has
  // run no command before its open and therefore passes O_CREAT.
  const int fd = open((set_file_path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so certset's own open of the file conflicts with
  // this one until fd is closed. O_CLOEXEC keeps the descriptor out of the programs that the test
  // starts.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // The registry is still in the state that gave the no, so a 3 here shows that a busy lock is
  // reported in place of an answer.
  const Outcome busy = certset(args, {{"VEVARODEROV_LOCK_TIMEOUT_MS", "100"}});
  close(fd);
  EXPECT_EQ(busy.status, 3) << busy.err;
}

INSTANTIATE_TEST_SUITE_P(Certset, QuestionTest, testing::ValuesIn(kQuestions),
                         [](const auto &info) { return std::string(info.param.name); });

// A registry whose lock another process holds: exit status 3 once the wait
// runs out, and nothing read or written.
TEST_F(CertsetQueryTest, BusyRegistryExitsThree) {
  make_registry();
  const int fd = open((set_file_path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const Env short_wait = {{"VEVARODEROV_LOCK_TIMEOUT_MS", "200"}};
  const Outcome list = certset({"list"}, short_wait);
  // A command that writes has to give way to the lock just like one that reads.
  const Outcome save = server({"save"}, short_wait);
  // A wait of more than a second says so once, naming the holder (this test).
  const Outcome waited = certset({"list"}, {{"VEVARODEROV_LOCK_TIMEOUT_MS", "1600"}});
  close(fd);
  EXPECT_EQ(waited.status, 3);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // waiting line has to come before the busy message, and it names this process because the test
  // itself holds the lock.
  EXPECT_EQ(waited.err.rfind("certset: list: waiting for the registry lock '" + set_file_path() +
                                 ".lock', which pid " + std::to_string(getpid()) +
                                 " holds\n"
                                 "certset: list: registry busy:",
                             0),
            0u)
      << waited.err;
  EXPECT_EQ(list.status, 3);
  EXPECT_EQ(list.out, "");
  // The whole text is compared, so this also shows that a wait of 200 ms prints no waiting line.
  EXPECT_EQ(list.err, "certset: list: registry busy: the registry lock '" + set_file_path() +
                          ".lock' was held by another process until the wait ran out (code 1)\n"
                          "certset: hint: wait longer with VEVARODEROV_LOCK_TIMEOUT_MS, or end "
                          "the process that holds the registry open\n");
  EXPECT_EQ(save.status, 3);
  EXPECT_EQ(read_set_file(), kSets);
}

// A missing entry, a stray one, a set without directory and a path that the
// platform refuses.
TEST_F(CertsetQueryTest, CheckFindsPlantedDifferences) {
  // Two sets on top of the three of kSets, five in all: "lost" has an id but must be left without
  // a directory, and the path of "escape" climbs out of the certificate root.
  make_registry(kProperties, std::string(kSets) +
                                 "[lost]\npath=fn/server/lost/0\ncert=device-key;\nuid=0\n" +
                                 "[escape]\npath=../outside/x/0\nuid=0\n");
  make_directories_of_sets();
  // The name is properly encoded and reads "left over", but http-client holds no such id, which is
  // enough to make it stray.
  testing_support::write_file(cert_root() + "event/client/http/0/left%20over", "");
  // The slash and the hash of partner/ca#2 are escaped as %2F and %23, so that an id is always a
  // single file name.
  ASSERT_EQ(unlink((cert_root() + "event/client/http/0/partner%2Fca%232").c_str()), 0);
  const std::string before = read_set_file();

  const Outcome text = certset({"check"});
  EXPECT_EQ(text.status, 1);
  // Rows are sorted by set name, and a set may have several: "lost" is listed for its directory
  // and again for the id it should hold. The last line counts sets, not rows, so five rows give 3
  // of 5. A stray entry shows no id, even when its name could be decoded.
  EXPECT_EQ(text.out,
            "SET          PATH                 PROBLEM       ID            ENTRY\n"
            "escape       ../outside/x/0       bad path      -             -\n"
            "http-client  event/client/http/0  missing       partner/ca#2  partner%2Fca%232\n"
            "http-client  event/client/http/0  stray         -             left%20over\n"
            "lost         fn/server/lost/0     no directory  -             -\n"
            "lost         fn/server/lost/0     missing       device-key    device-key\n"
            "3 of 5 sets differ from their directories\n");
  // It ends with the repair that mends what it found.
  EXPECT_EQ(text.err,
            "certset: hint: 'certset repair' mends what repair can of this; with --dry-run it "
            "only shows how\n");

  const Outcome json = certset({"check", "--json"});
  EXPECT_EQ(json.status, 1);
  // "escape" sorts first, so it can be matched from the start of the output. Its directory is the
  // certificate root and the path joined as they stand, with the ".." still in it.
  EXPECT_EQ(json.out.rfind("{\"ok\":false,\"sets\":[{\"name\":\"escape\",\"name_encoded\":"
                           "\"escape\",\"path\":\"../outside/x/"
                           "0\",\"directory\":\"" +
                               cert_root() +
                               "../outside/x/0/\",\"state\":\"bad_path\",\"missing\":[],"
                               "\"not_files\":[],\"stray\":[]},",
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("{\"name\":\"http-client\",\"name_encoded\":\"http-client\",\"path\":"
                          "\"event/client/http/0\","
                          "\"directory\":\"" +
                          cert_root() +
                          "event/client/http/0/\",\"state\":\"differs\",\"missing\":[{\"id\":"
                          "\"partner/"
                          "ca#2\",\"id_encoded\":\"partner%2Fca%232\",\"entry\":\"partner%2Fca%"
                          "232\"}],\"not_files\":[],\"stray\":[\"left%"
                          "20over\"]}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"state\":\"no_directory\",\"missing\":[{\"id\":\"device-key\",\"id_"
                          "encoded\":\"device-key\","
                          "\"entry\":\"device-key\"}],\"not_files\":[],\"stray\":[]}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(read_set_file(), before);
}

// CAs that the properties file came to list after the client event sets
// were made: a finding of their own, with the command that adds each (an
// id that a shell would split quoted), until add-ca ran.
TEST_F(CertsetQueryTest, CheckNamesCasThatClientSetsLack) {
  make_registry();
  // The properties file is replaced only after the sets are made, so the client event sets hold
  // the two older CAs and lack both new ones.
  write_properties(std::string(kProperties) + "[new-root]\ntype=ca\n[other%20root]\ntype=ca\n");
  const Outcome run = certset({"check"});
  EXPECT_EQ(run.status, 1);
  for (const char *line : {"ftp-client   event/client/ftp/0   lacks ca  new-root    -\n",
                           "ftp-client   event/client/ftp/0   lacks ca  other root  -\n",
                           "http-client  event/client/http/0  lacks ca  new-root    -\n",
                           "2 client event sets lack a CA that the properties file lists\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  // There is one hint for each CA, not for each set, because a single add-ca serves every client
  // event set.
  EXPECT_EQ(run.err,
            "certset: hint: 'certset add-ca new-root' adds new-root to every client event set\n"
            "certset: hint: 'certset add-ca \"other root\"' adds other root to every "
            "client event set\n");
  // repair cannot add them (add-ca changes the set file), so it lists them
  // as left, with the add-ca of each, and the two agree: exit status 1.
  const Outcome repair = server({"repair"});
  EXPECT_EQ(repair.status, 1) << repair.out;
  EXPECT_TRUE(has_line(repair.out,
                       "leave ca other root event/client/ftp/0 lacks ca: 'certset "
                       "add-ca \"other root\"' adds it to every client event set"))
      << repair.out;
  // Two client sets that each lack two CAs make four problems.
  EXPECT_TRUE(has_line(repair.out, "4 problems that repair cannot put right")) << repair.out;
  const Outcome json = certset({"--json", "check"});
  EXPECT_NE(json.out.find("\"lacking_ca\":[{\"name\":\"ftp-client\",\"name_encoded\":\"ftp-"
                          "client\",\"path\":\"event/client/ftp/0\",\"ids\":[\"new-root\",\"other "
                          "root\"],\"ids_encoded\":[\"new-root\",\"other%20root\"]},"),
            std::string::npos)
      << json.out;

  ASSERT_EQ(server({"add-ca", "new-root"}).status, 0);
  // With --encoded the id is given percent-encoded, so "other%20root" adds the same CA that the
  // hint writes as "other root" in quotes. Both CAs have to be added before check is clean again.
  ASSERT_EQ(server({"--encoded", "add-ca", "other%20root"}).status, 0);
  const Outcome after = certset({"check"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_EQ(after.err, "");
}

// A set directory reached through a link is as good as missing: the enabling
// functions never follow one.
TEST_F(CertsetQueryTest, CheckDoesNotFollowLinks) {
  make_registry(kProperties, "[web]\npath=web/server/https/0\ncert=device-key;\nuid=0\n");
  // The link's target holds exactly the entry that the set needs, so a check that followed the
  // link would find nothing wrong and exit 0.
  make_directory("elsewhere", {"device-key"});
  // Only the parent is made, because symlink() fails if the last part of the path already exists.
  ASSERT_EQ(g_mkdir_with_parents((cert_root() + "web/server/https").c_str(), 0750), 0);
  ASSERT_EQ(
      symlink((cert_root() + "elsewhere").c_str(), (cert_root() + "web/server/https/0").c_str()),
      0);
  const Outcome run = certset({"check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("web  web/server/https/0  no directory"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace certset_test
