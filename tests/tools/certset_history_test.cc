// certset and the audit log: what each command that changes the registry
// leaves there, in server mode with every enable and disable it made, and
// 'certset history' reading it back and checking its chain.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit_files.h"
#include "audit_line.h"
#include "audit_log.h"
#include "audit_schema.h"
#include "certset_fixture.h"
#include "host_fixture.h"
#include "program_argv.h"

namespace certset_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

// Splits at each newline and drops the empty pieces, so the newline that ends the text adds no
// line: "a\nb\n" gives two entries. A last line without a newline still counts. The index is the
// line number less one as long as the text has no blank line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  gchar **parts = g_strsplit(text.c_str(), "\n", -1);
  for (gchar **part = parts; *part != nullptr; ++part)
    if (**part != '\0') lines.emplace_back(*part);
  g_strfreev(parts);
  return lines;
}

// Reads the log from the file itself rather than through 'certset history', so what the tests
// expect of the records does not depend on the command that reads them back.
class CertsetHistoryTest : public CertsetTest {
 protected:
  std::string log_path() const { return base() + "/audit.log"; }

  // Parses the current log file, oldest record first; files that rotation has set aside are not
  // read. A line that does not parse fails the test but is left out of the result, so later checks
  // of the count see one record fewer.
  std::vector<audit::Record> records() const {
    std::vector<audit::Record> out;
    for (const std::string &line : lines_of(read_file(log_path()))) {
      auto record = audit::Record::parse(line);
      EXPECT_TRUE(record) << line;
      if (record) out.push_back(std::move(*record));
    }
    return out;
  }

  // The records after the first count.
  std::vector<audit::Record> records_after(size_t count) const {
    std::vector<audit::Record> all = records();
    // The clamp keeps the erase inside the vector: with a count of 5 and 3 records the result is
    // empty, not an iterator past the end.
    all.erase(all.begin(), all.begin() + static_cast<long>(std::min(count, all.size())));
    return all;
  }
};

// A missing key and an empty value both give "", so a test that expects a word fails with a
// readable mismatch instead of following a null pointer.
std::string text(const audit::Record &record, const char *key) {
  const std::string *value = record.text(key);
  return value ? *value : "";
}

// A command in server mode, and the ops that it must have recorded, in
// order, each "enable ID PATH" or "disable ID PATH".
struct ServerCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> ops;
  // Goes into the comparison as an empty optional when it is nullptr, so the record must then lack
  // the key, not hold an empty text.
  const char *set;   // the "set" the command record names; nullptr: none
  const char *path;  // the "path" it names
};

void PrintTo(const ServerCase &c, std::ostream *out) { *out << c.name; }

// The ops follow from the sets that make_registry lays down, so a change there changes this table.
// Ids stand here decoded, as "partner/ca#2". Replacing a cert disables the old one before it
// enables the new one, and Remove records no op while Delete disables each entry.
const ServerCase kServerCases[] = {
    {"Create",
     {"create", "mail", "event", "client", "smtp"},
     {"enable corp-root event/client/smtp/0", "enable partner/ca#2 event/client/smtp/0"},
     "mail",
     "event/client/smtp/0"},
    {"Set",
     {"set", "web", "--cert", "web server cert"},
     {"disable device-key web/server/https/0", "enable web server cert web/server/https/0"},
     "web",
     "web/server/https/0"},
    {"Remove", {"remove", "web"}, {}, "web", nullptr},
    {"Delete",
     {"delete", "ftp-client"},
     {"disable corp-root event/client/ftp/0", "disable partner/ca#2 event/client/ftp/0"},
     "ftp-client",
     "event/client/ftp/0"},
    {"AddCa",
     {"add-ca", "--force", "new ca"},
     {"enable new ca event/client/http/0", "enable new ca event/client/ftp/0"},
     nullptr,
     nullptr},
    {"RemoveCa",
     {"remove-ca", "corp-root"},
     {"disable corp-root event/client/http/0", "disable corp-root event/client/ftp/0"},
     nullptr,
     nullptr},
    {"Save", {"save"}, {}, nullptr, nullptr},
};

class ServerRecordTest : public CertsetHistoryTest,
                         public testing::WithParamInterface<ServerCase> {};

TEST_P(ServerRecordTest, CommandAndEachOpRecordedWithTheProcessIds) {
  make_registry();
  // make_registry leaves a record of its own, so the test looks at what comes after this count.
  const size_t before = records().size();
  const Outcome run = server(GetParam().args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const std::vector<audit::Record> added = records_after(before);
  // The command's record comes last, after its ops: three records for Set, one for Save. It stops
  // the test here because back() and the comparisons below need that layout.
  ASSERT_EQ(added.size(), GetParam().ops.size() + 1);
  const audit::Record &command = added.back();
  // A record without a pid becomes 0 and fails the next check.
  const long long pid = command.number("pid").value_or(0);
  EXPECT_GT(pid, 0);
  // The pid must be that of the certset process, which is not the test's own.
  EXPECT_NE(pid, getpid());
  std::vector<std::string> ops;
  // Leaves out the last record, which is the command's. Adding to i rather than subtracting from
  // the unsigned size cannot wrap.
  for (size_t i = 0; i + 1 < added.size(); ++i) {
    const audit::Record &op = added[i];
    EXPECT_EQ(text(op, "source"), "certset");
    EXPECT_EQ(text(op, "event"), "op");
    EXPECT_EQ(text(op, "result"), "applied");
    EXPECT_EQ(text(op, "command"), GetParam().args[0]);
    EXPECT_EQ(op.number("uid"), getuid());
    EXPECT_EQ(op.number("pid"), pid);
    // A missing id or path shows as "?", so the comparison of the whole list names the op that
    // lacks it.
    ops.push_back(text(op, "op") + " " + op.bytes("id").value_or("?") + " " +
                  op.bytes("path").value_or("?"));
  }
  EXPECT_EQ(ops, GetParam().ops);

  EXPECT_EQ(text(command, "event"), "command");
  EXPECT_EQ(text(command, "command"), GetParam().args[0]);
  EXPECT_EQ(text(command, "mode"), "server");
  EXPECT_EQ(text(command, "result"), "done");
  EXPECT_EQ(command.number("status"), 0);
  EXPECT_EQ(command.number("uid"), getuid());
  const audit::Value *args = command.find("args");
  ASSERT_TRUE(args);
  // The record keeps the options before the command as well: for Save that is five words,
  // "--root", its directory, "--server", the uid and "save".
  std::vector<std::string> expected = {"--root", base(), "--server", std::to_string(getuid())};
  expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(args->texts, expected);
  EXPECT_EQ(command.bytes("set"),
            GetParam().set ? std::optional<std::string>(GetParam().set) : std::nullopt);
  EXPECT_EQ(command.bytes("path"),
            GetParam().path ? std::optional<std::string>(GetParam().path) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Certset, ServerRecordTest, testing::ValuesIn(kServerCases),
                         [](const testing::TestParamInfo<ServerCase> &info) {
                           // gtest takes letters, digits and underscores in these names, and each
                           // must be unique; the table's names are used unchanged and have to keep
                           // to that.
                           return std::string(info.param.name);
                         });

TEST_F(CertsetHistoryTest, InitAndRepairAreRecorded) {
  make_registry();
  std::vector<audit::Record> all = records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(text(all[0], "command"), "init");
  EXPECT_EQ(all[0].number("seq"), 1);

  // A missing entry, as a crash between enabling and saving leaves it.
  ASSERT_EQ(unlink((cert_root() + "event/client/ftp/0/corp-root").c_str()), 0);
  const Outcome repair = server({"repair"});
  ASSERT_EQ(repair.status, 0) << repair.err;
  // Skips the init record, which leaves the one op of the repair and then the command.
  all = records_after(1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(text(all[0], "op"), "enable");
  EXPECT_EQ(all[0].bytes("id"), "corp-root");
  EXPECT_EQ(all[0].bytes("path"), "event/client/ftp/0");
  EXPECT_EQ(text(all[1], "command"), "repair");
}

// What changes nothing leaves nothing; a refusal is recorded with its error.
TEST_F(CertsetHistoryTest, OnlyChangesAndAttemptsAreRecorded) {
  make_registry();
  for (const std::vector<std::string> &args : {std::vector<std::string>{"list"},
                                               {"show", "web"},
                                               {"check"},
                                               {"certs"},
                                               {"set", "web", "--cert", "", "--dry-run"},
                                               {"repair", "--dry-run"},
                                               {"history"}}) {
    const Outcome run = server(args);
    // The exit status may differ from command to command; what counts is the number of records
    // after the loop.
    EXPECT_NE(run.status, -1) << args[0];
  }
  // The one record is init's: the seven commands above added none.
  EXPECT_EQ(records().size(), 1u);

  const Outcome refused = server({"set", "web", "--cert", "no-such-cert"});
  EXPECT_EQ(refused.status, 2);
  // The refusal comes before any op, so the command's record stands alone.
  const std::vector<audit::Record> added = records_after(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(text(added[0], "result"), "failed");
  EXPECT_EQ(added[0].number("status"), 2);
  EXPECT_EQ(text(added[0], "error"), "'no-such-cert' is not a known cert id");
}

// A failure to record is said, every time, and does not change the outcome
// of a change that was made.
TEST_F(CertsetHistoryTest, FailureToRecordIsAWarning) {
  make_registry();
  ASSERT_EQ(unlink(log_path().c_str()), 0);
  // A directory under the log's name makes opening it fail even for root, whom permission bits
  // would not stop.
  ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);
  for (int i = 0; i < 2; ++i) {
    // The two certs take turns so that each round really changes the set: one disable and one
    // enable every time.
    const Outcome run = server({"set", "web", "--cert", i ? "device-key" : "web server cert"});
    EXPECT_EQ(run.status, 0);
    // One warning for each record: the two ops, then the command.
    const std::string warning =
        "certset: set: warning: not recorded in the audit log: cannot "
        "open '" +
        log_path() + "': Is a directory\n";
    EXPECT_EQ(run.err, warning + warning + warning);
  }
}

// On a system that runs systemd (/run/systemd/system) whose journal cannot
// be reached, the records go to syslog and the process says so once, not
// for each record. Run in a mount namespace of its own whose /run is empty
// but for that directory; needs root and a build with libsystemd.
TEST_F(CertsetHistoryTest, UnreachableJournalIsOneWarning) {
#ifdef CERTSET_JOURNAL
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  make_registry();
  const size_t before = records().size();
  std::vector<std::string> argv = {"unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "mount -t tmpfs tmpfs /run || exit 77; "
                                   "mkdir -p /run/systemd/system && exec \"$@\"",
                                   "sh"};
  testing_support::ProgramArgv program(CERTSET_PATH);  // with a cross build's emulator
  for (char **word = program.get(); *word != nullptr; ++word) argv.emplace_back(*word);
  argv.insert(argv.end(), {"--root", base(), "--server", std::to_string(getuid()), "set", "web",
                           "--cert", "web server cert"});
  std::vector<char *> words;
  for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
  words.push_back(nullptr);
  char *out = nullptr;
  char *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, words.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &wait_status, &error)) {
    const std::string why = error->message;
    g_error_free(error);
    GTEST_SKIP() << "no unshare: " << why;
  }
  const std::string errors = err;
  g_free(out);
  g_free(err);
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 77)
    GTEST_SKIP() << "no mount namespace here: " << errors;
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << errors;
  // Several records (the ops and the command), one warning.
  EXPECT_EQ(errors,
            "certset: warning: the system journal cannot be reached "
            "(/run/systemd/journal/socket: No such file or directory); audit records go to "
            "syslog\n");
  EXPECT_GE(records().size(), before + 2);
#else
  GTEST_SKIP() << "built without libsystemd: the records go to syslog alone";
#endif
}

// A history to filter: an init, then for each set a command or two.
class HistoryFilterTest : public CertsetHistoryTest {
 protected:
  // Leaves ten records: init, then two ops and a command for each of the three steps. The order
  // matters to the cases below: mail is created after remove-ca and still gets corp-root.
  void SetUp() override {
    CertsetHistoryTest::SetUp();
    make_registry();
    ASSERT_EQ(server({"set", "web", "--cert", "web server cert"}).status, 0);
    ASSERT_EQ(server({"remove-ca", "corp-root"}).status, 0);
    ASSERT_EQ(server({"create", "mail", "event", "client", "smtp"}).status, 0);
  }
};

struct FilterCase {
  const char *name;
  std::vector<std::string> options;
  // What each printed line must hold, in order (one entry a line).
  std::vector<std::string> lines;
};

void PrintTo(const FilterCase &c, std::ostream *out) { *out << c.name; }

const FilterCase kFilterCases[] = {
    {"Set",
     {"--set", "web"},
     {"disable  device-key  web/server/https/0  applied",
      "enable  web server cert  web/server/https/0  applied", "set web --cert web server cert"}},
    {"SetCreatedLater",
     {"--set", "mail"},
     {"enable  corp-root  event/client/smtp/0", "enable  partner/ca#2  event/client/smtp/0",
      "create mail event client smtp"}},
    {"Path", {"--path", "event/client/ftp/0"}, {"disable  corp-root  event/client/ftp/0  applied"}},
    {"Id",
     {"--id", "corp-root"},
     {"disable  corp-root  event/client/http/0", "disable  corp-root  event/client/ftp/0",
      "remove-ca corp-root", "enable  corp-root  event/client/smtp/0"}},
    {"IdAndPath",
     {"--id", "corp-root", "--path", "event/client/http/0"},
     {"disable  corp-root  event/client/http/0"}},
    {"NotPrintableId", {"--id", "odd\nid\xff"}, {}},
    // --encoded takes back the *_encoded values that history prints.
    {"EncodedId",
     {"--encoded", "--id", "partner%2Fca%232"},
     {"enable  partner/ca#2  event/client/smtp/0"}},
    {"EncodedPath",
     {"--encoded", "--path", "event%2Fclient%2Fftp%2F0"},
     {"disable  corp-root  event/client/ftp/0  applied"}},
    {"EncodedSet",
     {"--encoded", "--set", "web"},
     {"disable  device-key  web/server/https/0  applied",
      "enable  web server cert  web/server/https/0  applied", "set web --cert web server cert"}},
};

class HistoryFilterCaseTest : public HistoryFilterTest,
                              public testing::WithParamInterface<FilterCase> {};

TEST_P(HistoryFilterCaseTest, PrintsTheMatchingRecordsOldestFirst) {
  std::vector<std::string> args = {"history"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const Outcome run = certset(args);
  const std::vector<std::string> lines = lines_of(run.out);
  // Finding nothing is status 1, as the case with the unprintable id expects.
  EXPECT_EQ(run.status, GetParam().lines.empty() ? 1 : 0) << run.err;
  // The loop indexes both lists, so they must be equally long.
  ASSERT_EQ(lines.size(), GetParam().lines.size()) << run.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(GetParam().lines[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("  certset  uid " + std::to_string(getuid()) + " pid "),
              std::string::npos)
        << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Certset, HistoryFilterCaseTest, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(HistoryFilterTest, TimesAndUids) {
  const size_t all = records().size();
  EXPECT_EQ(lines_of(certset({"history"}).out).size(), all);
  EXPECT_EQ(lines_of(certset({"history", "--since", "2000-01-01"}).out).size(), all);
  EXPECT_EQ(lines_of(certset({"history", "--until", "2999-01-01T00:00:00Z"}).out).size(), all);
  EXPECT_EQ(certset({"history", "--since", "2999-01-01"}).status, 1);
  EXPECT_EQ(certset({"history", "--until", "2000-01-01T00:00:00+02:00"}).status, 1);
  EXPECT_EQ(certset({"history", "--uid", std::to_string(getuid() + 1)}).status, 1);
  EXPECT_EQ(lines_of(certset({"history", "--uid", std::to_string(getuid())}).out).size(), all);

  // A record's time splits the others; the records of that time (those of
  // one command) are on both sides.
  const std::vector<audit::Record> records = this->records();
  // With ten records this is index 5, the second op of remove-ca, so there are records on both
  // sides of it.
  const std::string middle = text(records[records.size() / 2], "time");
  const size_t at_middle = static_cast<size_t>(
      std::count_if(records.begin(), records.end(),
                    [&](const audit::Record &record) { return text(record, "time") == middle; }));
  const Outcome since = certset({"history", "--since", middle});
  const Outcome until = certset({"history", "--until", middle});
  // Both limits include their own time, so those records are counted twice: if three of the ten
  // share it, the two outputs hold 13 lines.
  EXPECT_EQ(lines_of(since.out).size() + lines_of(until.out).size(), all + at_middle)
      << since.out << until.out;
  // A time that cannot be read is status 2, apart from the 1 of a search that finds nothing.
  EXPECT_EQ(certset({"history", "--since", "yesterday"}).status, 2);
}

TEST_F(HistoryFilterTest, JsonKeepsEveryFieldAndTheBytesOfIds) {
  const Outcome run = certset({"--json", "history", "--set", "mail"});
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind from position 0 tests that the output starts with this text.
  EXPECT_EQ(run.out.rfind("{\"log\":\"" + log_path() + "\",\"records\":[{", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\"id\":\"partner/ca#2\",\"id_encoded\":\"partner%2Fca%232\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"prev\":\""), std::string::npos);
  // The whole answer is one line of JSON, however many records it holds.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

TEST_F(HistoryFilterTest, VerifyPassesOnAnIntactLogAndNamesAnEditedLine) {
  const size_t all = records().size();
  Outcome run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "intact: " + std::to_string(all) + " records, seq 1 to " + std::to_string(all) + "\n");

  std::vector<std::string> lines = lines_of(read_file(log_path()));
  // The third line is the enable op of the first set command. Records follow it, and the edit
  // shows through the link that the next one holds.
  const size_t at = lines[2].find("\"applied\"");
  ASSERT_NE(at, std::string::npos);
  // The 9 is the length of "applied" with its two quotes. The line remains a readable record, so a
  // parse error cannot be what gives it away.
  lines[2].replace(at, 9, "\"failed\"");
  std::string edited;
  for (const std::string &line : lines) edited += line + "\n";
  write_file(log_path(), edited);
  run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines_of(run.out).front(),
            log_path() +
                ":3: edited: the record after it was chained to another text of "
                "this line");
  run = certset({"--json", "history", "--verify"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"intact\":false"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("{\"kind\":\"edited\",\"file\":\"" + log_path() + "\",\"line\":3,"),
            std::string::npos)
      << run.out;
}

// Small files: the log rotates as the commands go on, and history reads it
// whole and --verify follows the chain across the files; a line cut short at
// the end is named and leaves the chain intact.
TEST_F(CertsetHistoryTest, VerifyAcrossRotationAndACutLastLine) {
  // With 20 files to keep, none of the 19 records can be dropped, even if each had a file to
  // itself. The set commands alone get these values; history runs without them.
  const Env small = {{"ROZEDUZARI_AUDIT_MAX_BYTES", "1024"}, {"ROZEDUZARI_AUDIT_KEEP", "20"}};
  make_registry();
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(
        server({"set", "web", "--cert", i % 2 ? "device-key" : "web server cert"}, small).status,
        0);
  // Makes sure that the log was split, or the checks below would not cross from file to file.
  ASSERT_TRUE(g_file_test((log_path() + ".2").c_str(), G_FILE_TEST_EXISTS));
  // init, then per command two ops and the command.
  constexpr size_t kRecords = 1 + 6 * 3;
  EXPECT_EQ(lines_of(certset({"history"}).out).size(), kRecords);
  Outcome run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "intact: " + std::to_string(kRecords) + " records, seq 1 to " +
                         std::to_string(kRecords) + "\n");

  const std::string text = read_file(log_path());
  // The piece has no newline at its end and carries the next number, 20, as a write stopped
  // halfway would leave it.
  write_file(log_path(), text + "{\"seq\":20,\"time\":\"2026-");
  run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, log_path() + ":" + std::to_string(lines_of(text).size() + 1) +
                         ": cut short: the write of this record was interrupted; the next "
                         "record starts a clean line\nintact: " +
                         std::to_string(kRecords) + " records, seq 1 to " +
                         std::to_string(kRecords) + "\n");
}

// Someone who may write the base directory deletes the newest file and
// puts a FIFO at a rotated name: history neither hangs nor reads it,
// --verify names the records missing from the end (the chain alone cannot),
// and the next command records the gap and reuses none of the numbers.
TEST_F(CertsetHistoryTest, VerifyNamesTheNewestFileDeletedAndHistoryPassesOverAFifo) {
  const Env small = {{"ROZEDUZARI_AUDIT_MAX_BYTES", "1024"}, {"ROZEDUZARI_AUDIT_KEEP", "20"}};
  make_registry();
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(
        server({"set", "web", "--cert", i % 2 ? "device-key" : "web server cert"}, small).status,
        0);
  constexpr long long kRecords = 1 + 6 * 3;
  const std::string newest = read_file(log_path());
  const long long left = kRecords - static_cast<long long>(lines_of(newest).size());
  ASSERT_EQ(unlink(log_path().c_str()), 0);
  ASSERT_FALSE(g_file_test((log_path() + ".9").c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(mkfifo((log_path() + ".9").c_str(), 0666), 0);

  EXPECT_EQ(static_cast<long long>(lines_of(certset({"history"}).out).size()), left);
  Outcome run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(lines_of(run.out).front(),
            log_path() + ".head:1: deleted: the head names seq " + std::to_string(kRecords) +
                " as the last record, but records " + std::to_string(left + 1) + " to " +
                std::to_string(kRecords) + " are missing from the end of the log");

  // Room for the command's records in the new file.
  ASSERT_EQ(server({"set", "web", "--cert", "web server cert"}).status, 0);
  const std::vector<audit::Record> added = records();
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(text(added[0], "event"), "gap");
  EXPECT_EQ(added[0].number("seq"), kRecords + 1);
  EXPECT_EQ(added[0].number("first_seq"), left + 1);
  EXPECT_EQ(added[0].number("last_seq"), kRecords);
  EXPECT_EQ(added.back().number("seq"), kRecords + 4);
  run = certset({"history", "--verify"});
  EXPECT_EQ(run.status, 1) << run.out;
}

// certset history --follow running beside the test, its standard output
// read as it comes.
class Follow {
 public:
  Follow(const std::string &base, std::vector<std::string> args) {
    std::vector<std::string> argv = testing_support::command_words("CERTSET_TEST_WRAPPER");
    testing_support::ProgramArgv program(CERTSET_PATH);
    for (char **word = program.get(); *word != nullptr; ++word) argv.emplace_back(*word);
    argv.insert(argv.end(), {"--root", base});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argv_c;
    for (std::string &arg : argv) argv_c.push_back(arg.data());
    argv_c.push_back(nullptr);
    GError *error = nullptr;
    started_ = g_spawn_async_with_pipes(
        nullptr, argv_c.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
        &pid_, nullptr, &out_, nullptr, &error);
    if (!started_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Follow() {
    if (started_ && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (started_) close(out_);
  }

  // The lines printed until there are count of them, or a generous while
  // has passed: four minutes, for a run under valgrind on a loaded machine.
  std::vector<std::string> lines(size_t count) {
    const gint64 end = g_get_monotonic_time() + 240 * G_USEC_PER_SEC;
    while (started_ && lines_of(text_).size() < count && g_get_monotonic_time() < end) {
      pollfd ready = {out_, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char block[4096];
      const ssize_t n = read(out_, block, sizeof block);
      if (n <= 0) break;
      text_.append(block, static_cast<size_t>(n));
    }
    return lines_of(text_);
  }

  // The exit status after signal, -1 when it did not exit of itself.
  int stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool started_ = false;
  bool reaped_ = false;
  GPid pid_ = 0;
  int out_ = -1;
  std::string text_;
};

// --follow prints what there is, then each record that another process
// appends, across rotation, until SIGINT or SIGTERM (exit 0); with --json
// one object a line, in seq order, none twice and none left out.
TEST_F(CertsetHistoryTest, FollowSeesRecordsOfAnotherProcessAcrossRotation) {
  const Env small = {{"ROZEDUZARI_AUDIT_MAX_BYTES", "1024"}, {"ROZEDUZARI_AUDIT_KEEP", "20"}};
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int signal;
  } cases[] = {
      {"json, SIGTERM", {"--json", "history", "--follow"}, SIGTERM},
      {"text of one set, SIGINT", {"history", "--follow", "--set", "web"}, SIGINT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make_registry();
    const size_t before = records().size();
    ASSERT_EQ(server({"set", "web", "--cert", "web server cert"}, small).status, 0);
    Follow follow(base(), c.args);
    const bool all = c.signal == SIGTERM;
    // init, and the first set's two ops and command.
    const size_t first = all ? before + 3 : 3;
    ASSERT_EQ(follow.lines(first).size(), first);
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(
          server({"set", "web", "--cert", i % 2 ? "web server cert" : "device-key"}, small).status,
          0);
    ASSERT_TRUE(g_file_test((log_path() + ".2").c_str(), G_FILE_TEST_EXISTS));
    const std::vector<std::string> lines = follow.lines(first + 6 * 3);
    ASSERT_EQ(lines.size(), first + 6 * 3);
    EXPECT_EQ(follow.stop(c.signal), 0);
    if (all) {
      for (size_t i = 0; i < lines.size(); ++i) {
        const auto record = audit::Record::parse(lines[i]);
        ASSERT_TRUE(record) << lines[i];
        EXPECT_EQ(record->number(audit::key::kSeq), static_cast<long long>(i + 1));
      }
    } else {
      for (const std::string &line : lines) EXPECT_NE(line.find("web"), std::string::npos) << line;
    }
    testing_support::remove_tree(base());
    ASSERT_EQ(g_mkdir_with_parents(base().c_str(), 0755), 0);
  }
}

// --set finds the set's path without the registry's lock: a writer that
// holds it for long does not hold up a reader of the log, and the records
// that name only the set's path (certsvc's) are found by it.
TEST_F(CertsetHistoryTest, SetIsReadWithoutTheRegistryLock) {
  make_registry();
  audit::Entry op;
  op.text(audit::key::kSource, "certsvc")
      .number(audit::key::kUid, 1000)
      .number(audit::key::kPid, 42)
      .text(audit::key::kEvent, audit::event::kOp)
      .text(audit::key::kOp, audit::op::kEnable)
      .bytes(audit::key::kId, "device-key")
      .bytes(audit::key::kPath, "web/server/https/0")
      .text(audit::key::kResult, audit::result::kApplied);
  ASSERT_TRUE(audit::Log(audit::settings_from_environment("test")).append({op}));
  const int fd = open((set_file_path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const Outcome run =
      certset({"history", "--set", "web"}, {{"VEVARODEROV_LOCK_TIMEOUT_MS", "100"}});
  close(fd);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(lines_of(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.out.find("enable  device-key  web/server/https/0  applied"), std::string::npos)
      << run.out;
}

TEST_F(CertsetHistoryTest, NoLogIsTrouble) {
  // The directory is made by hand because make_registry would leave a log with init's record.
  write_properties(kProperties);
  ASSERT_EQ(g_mkdir_with_parents(base().c_str(), 0755), 0);
  for (const char *option : {"--verify", "--uid=0"}) {
    const Outcome run = certset({"history", option});
    // A missing log is status 2 for both reading and verifying, so it cannot pass for a search
    // without matches.
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(run.err, "certset: history: no audit log at '" + log_path() + "' (code 1)\n");
  }
}

}  // namespace
}  // namespace certset_test
