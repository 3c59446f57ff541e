// The audit log on its own: what a line holds, the chain across rotation,
// writers in several processes, the files' mode and group, and the verdict
// on a log that was edited after it was written.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audit_chain.h"
#include "audit_line.h"
#include "audit_log.h"
#include "host_fixture.h"

namespace {

using audit::Finding;
using testing_support::read_file;
using testing_support::write_file;

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

audit::Entry op_entry(int n, const std::string &id = "corp-root") {
  audit::Entry entry;
  entry.text("source", "test")
      .number("uid", 1000 + n)
      .number("pid", 4000 + n)
      .text("event", "op")
      .text("op", n % 2 ? "disable" : "enable")
      .bytes("id", id)
      .bytes("path", "event/client/http/" + std::to_string(n))
      .text("result", "applied");
  return entry;
}

class AuditLogTest : public testing_support::HostTest {
 protected:
  audit::Settings settings() const {
    audit::Settings settings = audit::settings_from_environment("audit_log_test");
    return settings;
  }
  std::string log_path() const { return base() + "/audit.log"; }

  void append(int count, int first = 0, audit::Settings given = {}) const {
    audit::Log log(given.path.empty() ? settings() : given);
    for (int i = first; i < first + count; ++i) ASSERT_TRUE(log.append({op_entry(i)}));
  }

  audit::Verdict verdict() const {
    audit::Verdict verdict;
    std::string error;
    EXPECT_TRUE(audit::verify_log(log_path(), &verdict, &error)) << error;
    return verdict;
  }
};

TEST_F(AuditLogTest, LineHoldsItsFieldsAndChainsToTheOneBefore) {
  audit::Log log(settings());
  // An id with a newline and a byte that is not UTF-8 comes back whole.
  const std::string id = "odd\nid\xff";
  ASSERT_TRUE(log.append({op_entry(0), op_entry(1, id)}));
  const std::vector<std::string> lines = split_lines(read_file(log_path()));
  ASSERT_EQ(lines.size(), 2u);
  auto first = audit::Record::parse(lines[0]);
  auto second = audit::Record::parse(lines[1]);
  ASSERT_TRUE(first && second) << lines[0] << "\n" << lines[1];
  EXPECT_EQ(first->number("seq"), 1);
  EXPECT_EQ(*first->text("prev"), audit::kGenesisHash);
  EXPECT_EQ(second->number("seq"), 2);
  EXPECT_EQ(*second->text("prev"), audit::line_hash(lines[0]));
  EXPECT_EQ(second->bytes("id"), id);
  EXPECT_EQ(second->number("uid"), 1001);
  EXPECT_EQ(second->bytes("path"), "event/client/http/1");
  // UTC, RFC 3339 with microseconds.
  const std::string time = *first->text("time");
  EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$",
                                   time.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << time;
  EXPECT_TRUE(verdict().intact());
}

TEST_F(AuditLogTest, FilesHaveModeAndGroupOfTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to a group needs root";
  g_setenv("VEVARODEROV_GID_CERT", "4242", TRUE);
  append(1);
  g_unsetenv("VEVARODEROV_GID_CERT");
  // The group reads the log; only writers may take its lock.
  for (const auto &[path, mode] : {std::pair(log_path(), 0640u), {log_path() + ".lock", 0600u}}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_gid, 4242u) << path;
  }
}

// The chain goes on from file to file; the number of old files is bounded,
// and a log whose first files rotation took away still checks.
TEST_F(AuditLogTest, ChainHoldsAcrossRotation) {
  audit::Settings small = settings();
  small.max_bytes = 1024;
  small.keep = 2;
  append(5, 0, small);
  EXPECT_TRUE(g_file_test(audit::rotated_name(log_path(), 1).c_str(), G_FILE_TEST_EXISTS));
  audit::Verdict before = verdict();
  EXPECT_TRUE(before.intact()) << before.findings.front().message;
  EXPECT_EQ(before.first_seq, 1);

  append(37, 5, small);
  EXPECT_TRUE(g_file_test(audit::rotated_name(log_path(), 2).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(audit::rotated_name(log_path(), 3).c_str(), G_FILE_TEST_EXISTS));
  for (const audit::LogFile &file : audit::existing_files(log_path())) {
    struct stat st;
    ASSERT_EQ(stat(file.name.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 1024) << file.name;
  }
  const audit::Verdict after = verdict();
  EXPECT_TRUE(after.intact()) << after.findings.front().message;
  EXPECT_TRUE(after.starts_after_rotation);
  EXPECT_EQ(after.last_seq, 42);
  EXPECT_GT(after.first_seq, 1);
}

// Two processes appending at once: every line whole, the chain unbroken,
// no record lost.
TEST_F(AuditLogTest, WritersInTwoProcessesKeepTheChain) {
  constexpr int kEach = 150;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      audit::Log log(settings());
      for (int i = 0; i < kEach; ++i)
        if (!log.append({op_entry(writer * kEach + i), op_entry(i)})) _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const audit::Verdict verdict = this->verdict();
  EXPECT_TRUE(verdict.findings.empty()) << verdict.findings.front().message;
  EXPECT_EQ(verdict.records, 4u * kEach);
  EXPECT_EQ(verdict.last_seq, 4 * kEach);
}

// A crash cut the last line short: it is named, the chain still holds, and
// the next append starts a clean line that chains over it.
TEST_F(AuditLogTest, CutLastLineIsNamedAndTheNextAppendStartsAfresh) {
  append(3);
  const std::string whole = read_file(log_path());
  const std::string next = split_lines(whole)[1];
  write_file(log_path(), whole + next.substr(0, next.size() / 2));

  audit::Verdict cut = verdict();
  ASSERT_EQ(cut.findings.size(), 1u);
  EXPECT_EQ(cut.findings[0].kind, Finding::Kind::kCut);
  EXPECT_EQ(cut.findings[0].line, 4u);
  EXPECT_TRUE(cut.intact());

  append(1, 3);
  const std::vector<std::string> lines = split_lines(read_file(log_path()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(audit::Record::parse(lines[4])) << lines[4];
  EXPECT_EQ(audit::Record::parse(lines[4])->number("seq"), 4);
  const audit::Verdict after = verdict();
  ASSERT_EQ(after.findings.size(), 1u);
  EXPECT_EQ(after.findings[0].kind, Finding::Kind::kCut);
  EXPECT_EQ(after.findings[0].line, 4u);
  EXPECT_TRUE(after.intact());
  EXPECT_EQ(after.records, 4u);
}

// What was done to an intact log of six records, and the first finding that
// must name it.
struct TamperCase {
  const char *name;
  void (*change)(std::vector<std::string> &lines);
  Finding::Kind kind;
  size_t line;
};

void PrintTo(const TamperCase &c, std::ostream *out) { *out << c.name; }

void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

const TamperCase kTamperCases[] = {
    {"EditedLine",
     [](std::vector<std::string> &lines) { replace_all(lines[2], "applied", "failed"); },
     Finding::Kind::kEdited, 3},
    {"EditedUid",
     [](std::vector<std::string> &lines) { replace_all(lines[1], "\"uid\":1001", "\"uid\":0"); },
     Finding::Kind::kEdited, 2},
    {"DeletedLine", [](std::vector<std::string> &lines) { lines.erase(lines.begin() + 2); },
     Finding::Kind::kDeleted, 3},
    {"DeletedFirstLine", [](std::vector<std::string> &lines) { lines.erase(lines.begin()); },
     Finding::Kind::kDeleted, 1},
    {"InsertedCopy",
     [](std::vector<std::string> &lines) { lines.insert(lines.begin() + 3, lines[1]); },
     Finding::Kind::kInserted, 4},
    {"InsertedForgery",
     [](std::vector<std::string> &lines) {
       // A forged record that chains to the line before it, as one who read
       // the log could write; the record after it still names its own.
       std::string forged = lines[2];
       replace_all(forged, "\"uid\":1002", "\"uid\":0");
       const size_t prev = forged.find("\"prev\":\"") + 8;
       forged.replace(prev, 64, audit::line_hash(lines[2]));
       lines.insert(lines.begin() + 3, forged);
     },
     Finding::Kind::kInserted, 4},
    {"InsertedForgeryNumbered",
     [](std::vector<std::string> &lines) {
       // The same, numbered as the next record: the break shows at the
       // record after it.
       std::string forged = lines[2];
       replace_all(forged, "\"uid\":1002", "\"uid\":0");
       replace_all(forged, "\"seq\":3", "\"seq\":4");
       const size_t prev = forged.find("\"prev\":\"") + 8;
       forged.replace(prev, 64, audit::line_hash(lines[2]));
       lines.insert(lines.begin() + 3, forged);
     },
     Finding::Kind::kInserted, 4},
    {"SwappedLines", [](std::vector<std::string> &lines) { std::swap(lines[2], lines[3]); },
     Finding::Kind::kReordered, 3},
    {"ForeignLine",
     [](std::vector<std::string> &lines) { lines.insert(lines.begin() + 2, "hello"); },
     Finding::Kind::kForeign, 3},
    {"RenumberedLine",
     [](std::vector<std::string> &lines) { replace_all(lines[5], "\"seq\":6", "\"seq\":9"); },
     Finding::Kind::kEdited, 6},
};

class TamperTest : public AuditLogTest, public testing::WithParamInterface<TamperCase> {};

TEST_P(TamperTest, FirstChangedLineIsNamed) {
  append(6);
  std::vector<std::string> lines = split_lines(read_file(log_path()));
  ASSERT_EQ(lines.size(), 6u);
  GetParam().change(lines);
  write_file(log_path(), join_lines(lines));
  const audit::Verdict verdict = this->verdict();
  ASSERT_FALSE(verdict.findings.empty());
  const Finding &finding = verdict.findings.back();
  EXPECT_FALSE(verdict.intact());
  EXPECT_EQ(finding.kind, GetParam().kind) << finding.message;
  EXPECT_EQ(finding.line, GetParam().line) << finding.message;
  EXPECT_EQ(finding.file, log_path());
}

INSTANTIATE_TEST_SUITE_P(Audit, TamperTest, testing::ValuesIn(kTamperCases),
                         [](const testing::TestParamInfo<TamperCase> &info) {
                           return std::string(info.param.name);
                         });

// A line deleted from a rotated file is found in that file.
TEST_F(AuditLogTest, DeletionInARotatedFileIsNamedThere) {
  audit::Settings small = settings();
  small.max_bytes = 1500;
  append(10, 0, small);
  const std::string rotated = audit::rotated_name(log_path(), 1);
  std::vector<std::string> lines = split_lines(read_file(rotated));
  ASSERT_GE(lines.size(), 3u);
  lines.erase(lines.begin() + 1);
  write_file(rotated, join_lines(lines));
  const audit::Verdict verdict = this->verdict();
  ASSERT_FALSE(verdict.intact());
  EXPECT_EQ(verdict.findings.back().kind, Finding::Kind::kDeleted);
  EXPECT_EQ(verdict.findings.back().file, rotated);
  EXPECT_EQ(verdict.findings.back().line, 2u);
}

// The wait for another writer's lock ends at the caller's deadline when that
// comes before the lock timeout, and says it was too late; the lock timeout
// coming first is a failure like any other. Nothing is written either way.
TEST_F(AuditLogTest, LockWaitEndsAtTheDeadline) {
  append(1);
  const std::string before = read_file(log_path());
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open((log_path() + ".lock").c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(held[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  struct Case {
    const char *name;
    int lock_timeout_ms;
    int64_t deadline_in_us;  // from now
    audit::Log::Status status;
    const char *reason;
  } cases[] = {
      {"deadline first", 60000, 150 * 1000, audit::Log::Status::kTooLate,
       "the request's deadline passed while another writer held the lock"},
      {"deadline already passed", 60000, -1, audit::Log::Status::kTooLate,
       "the request's deadline passed before the lock"},
      {"timeout first", 100, 60 * G_USEC_PER_SEC, audit::Log::Status::kFailed,
       "another writer held the lock"},
      {"no deadline", 100, -2, audit::Log::Status::kFailed, "another writer held the lock"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    audit::Settings given = settings();
    given.lock_timeout_ms = c.lock_timeout_ms;
    audit::Log log(given);
    const int64_t deadline = c.deadline_in_us == -2 ? audit::Log::kNoDeadline
                                                    : g_get_monotonic_time() + c.deadline_in_us;
    std::string error;
    EXPECT_EQ(log.append({op_entry(1)}, deadline, &error), c.status);
    EXPECT_EQ(error.rfind("not recorded in the audit log: " + std::string(c.reason), 0), 0u)
        << error;
    if (c.status == audit::Log::Status::kTooLate) {
      EXPECT_GE(g_get_monotonic_time(), deadline);
    }
    EXPECT_EQ(read_file(log_path()), before);
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(held[0]);
  close(held[1]);
  // The lock free again: the deadline holds no longer.
  audit::Log log(settings());
  EXPECT_EQ(log.append({op_entry(1)}, g_get_monotonic_time() + 60 * G_USEC_PER_SEC),
            audit::Log::Status::kRecorded);
  EXPECT_TRUE(verdict().findings.empty());
}

TEST_F(AuditLogTest, AppendThatCannotWriteFailsAndSaysWhy) {
  mkdir(log_path().c_str(), 0755);
  audit::Log log(settings());
  std::string error;
  EXPECT_FALSE(log.append({op_entry(0)}, &error));
  EXPECT_NE(error.find("not recorded in the audit log: "), std::string::npos) << error;
  EXPECT_NE(error.find(log_path()), std::string::npos) << error;
}

// A log file put in place by someone who may write the directory, or one
// that others may write, is not written to.
TEST_F(AuditLogTest, PlantedOrOpenLogFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  struct Case {
    uid_t uid;
    mode_t mode;
    const char *reason;
  } cases[] = {
      {4242, 0640, "' belongs to uid 4242, not to the log's owner"},
      {0, 0666, "' may be written by others than its owner (mode 666)"},
      {0, 0620, "' may be written by others than its owner (mode 620)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    write_file(log_path(), "x\n");
    ASSERT_EQ(chown(log_path().c_str(), c.uid, 0), 0);
    ASSERT_EQ(chmod(log_path().c_str(), c.mode), 0);
    audit::Log log(settings());
    std::string error;
    EXPECT_FALSE(log.append({op_entry(0)}, &error));
    EXPECT_EQ(error, "not recorded in the audit log: '" + log_path() + c.reason);
    EXPECT_EQ(read_file(log_path()), "x\n");
  }
}

}  // namespace
