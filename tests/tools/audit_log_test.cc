// The audit log on its own: what a line holds, the chain across rotation,
// writers in several processes, the files' mode and group, and the verdict
// on a log that was edited after it was written.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit_chain.h"
#include "audit_head.h"
#include "audit_line.h"
#include "audit_log.h"
#include "audit_reader.h"
#include "audit_schema.h"
#include "host_fixture.h"
#include "system_log.h"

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

// The records of the log, in file order, as the reader parses them.
std::vector<audit::Record> records_of(const std::string &path) {
  std::vector<audit::Record> records;
  std::string error;
  EXPECT_TRUE(audit::read_log(
      path, [&] { records.clear(); }, [](const audit::LogFile &) {},
      [&](std::string_view line, bool) {
        if (auto record = audit::Record::parse(line)) records.push_back(std::move(*record));
      },
      &error))
      << error;
  return records;
}

// The names in dir that begin with prefix.
std::vector<std::string> names_with(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &name : testing_support::entries_of(dir))
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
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

  // Files of at most 1 KiB, keep of them kept.
  audit::Settings small_files(unsigned keep) const {
    audit::Settings small = settings();
    small.max_bytes = 1024;
    small.keep = keep;
    return small;
  }

  void expect_files_within(off_t bound) const {
    for (const audit::LogFile &file : audit::existing_files(log_path())) {
      struct stat st;
      ASSERT_EQ(stat(file.name.c_str(), &st), 0);
      EXPECT_LE(st.st_size, bound) << file.name;
    }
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
  const audit::Settings small = small_files(2);
  append(5, 0, small);
  EXPECT_TRUE(g_file_test(audit::rotated_name(log_path(), 1).c_str(), G_FILE_TEST_EXISTS));
  audit::Verdict before = verdict();
  EXPECT_TRUE(before.intact()) << before.findings.front().message;
  EXPECT_EQ(before.first_seq, 1);

  append(37, 5, small);
  EXPECT_TRUE(g_file_test(audit::rotated_name(log_path(), 2).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(audit::rotated_name(log_path(), 3).c_str(), G_FILE_TEST_EXISTS));
  expect_files_within(1024);
  const audit::Verdict after = verdict();
  EXPECT_TRUE(after.intact()) << after.findings.front().message;
  EXPECT_TRUE(after.starts_after_rotation);
  EXPECT_EQ(after.last_seq, 42);
  EXPECT_GT(after.first_seq, 1);
}

// One append larger than a file may grow: its records go on in new files,
// each within the bound, the chain whole across them.
TEST_F(AuditLogTest, AppendSpansFilesWithinTheBound) {
  const audit::Settings small = small_files(9);
  std::vector<audit::Entry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(op_entry(i));
  audit::Log log(small);
  ASSERT_TRUE(log.append(entries));
  EXPECT_GT(audit::existing_files(log_path()).size(), 2u);
  expect_files_within(1024);
  const audit::Verdict verdict = this->verdict();
  EXPECT_TRUE(verdict.findings.empty()) << verdict.findings.front().message;
  EXPECT_EQ(verdict.records, 12u);
  EXPECT_EQ(verdict.first_seq, 1);
}

// The reader that hooks and --follow use: the records after a seq, across
// rotated files, and the ones appended since the last read, each once, also
// when the file held was rotated in between.
TEST_F(AuditLogTest, ReaderGivesTheRecordsAfterASeqAndThenTheNewOnes) {
  const audit::Settings small = small_files(20);
  append(10, 0, small);
  ASSERT_TRUE(g_file_test(audit::rotated_name(log_path(), 2).c_str(), G_FILE_TEST_EXISTS));
  auto seqs_after = [&](long long after) {
    std::vector<long long> seqs;
    std::string error;
    EXPECT_TRUE(audit::read_records_after(
        log_path(), after,
        [&](const audit::Record &record, std::string_view) {
          seqs.push_back(*record.number(audit::key::kSeq));
        },
        &error))
        << error;
    return seqs;
  };
  EXPECT_EQ(seqs_after(7), (std::vector<long long>{8, 9, 10}));
  EXPECT_EQ(seqs_after(0).size(), 10u);
  EXPECT_EQ(seqs_after(10), std::vector<long long>{});

  audit::Follower follower(log_path(), 4);
  std::vector<long long> seen;
  const audit::RecordSink sink = [&](const audit::Record &record, std::string_view line) {
    EXPECT_EQ(audit::Record::parse(line)->number(audit::key::kSeq), record.number("seq"));
    seen.push_back(*record.number(audit::key::kSeq));
  };
  std::string error;
  ASSERT_TRUE(follower.read_new(sink, &error)) << error;
  EXPECT_EQ(seen, (std::vector<long long>{5, 6, 7, 8, 9, 10}));
  for (int round = 0; round < 3; ++round) {
    // Enough to rotate at least once between two reads.
    append(4, 10 + 4 * round, small);
    seen.clear();
    ASSERT_TRUE(follower.read_new(sink, &error)) << error;
    std::vector<long long> expected;
    for (int i = 1; i <= 4; ++i) expected.push_back(10 + 4 * round + i);
    EXPECT_EQ(seen, expected);
  }
  seen.clear();
  ASSERT_TRUE(follower.read_new(sink, &error)) << error;
  EXPECT_TRUE(seen.empty());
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

// A cut line where a file of the log ends, and a new file that the next
// append starts: the new file begins with a record, never with the newline
// that would close the cut line (an empty line, which is no record), and the
// cut line stays as it was in the file it ends.
struct CutRotationCase {
  const char *name;
  // After three records, the last line cut short; then what came next.
  void (*then)(const std::string &log);
};

const CutRotationCase kCutRotationCases[] = {
    // The next append does not fit: it rotates and writes to a new file.
    {"NewFileAfterACutLine", [](const std::string &) {}},
    // A rotation left the current file empty (its writer stopped there):
    // the chain goes on from the cut line at the end of the newest rotated
    // file.
    {"RotationThatLeftAnEmptyFile",
     [](const std::string &log) {
       ASSERT_EQ(rename(log.c_str(), audit::rotated_name(log, 1).c_str()), 0);
       write_file(log, "");
       ASSERT_EQ(unlink(audit::head_name(log).c_str()), 0);
     }},
};

TEST_F(AuditLogTest, NewFileAfterACutLineStartsWithARecord) {
  for (const CutRotationCase &c : kCutRotationCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = base() + "/" + c.name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    audit::Settings given = settings();
    given.path = dir + "/audit.log";
    ASSERT_TRUE(audit::Log(given).append({op_entry(0), op_entry(1), op_entry(2)}));
    const std::string whole = read_file(given.path);
    const std::string cut = split_lines(whole)[1].substr(0, 40);
    write_file(given.path, whole + cut);
    c.then(given.path);
    given.max_bytes = whole.size() + cut.size() + 10;
    ASSERT_TRUE(audit::Log(given).append({op_entry(3)}));

    const std::string rotated = read_file(audit::rotated_name(given.path, 1));
    EXPECT_EQ(rotated, whole + cut);
    const std::vector<std::string> lines = split_lines(read_file(given.path));
    ASSERT_EQ(lines.size(), 1u) << read_file(given.path);
    const auto record = audit::Record::parse(lines[0]);
    ASSERT_TRUE(record) << lines[0];
    EXPECT_EQ(record->number("seq"), 4);
    EXPECT_EQ(*record->text("prev"), audit::line_hash(cut));
    audit::Verdict verdict;
    std::string error;
    ASSERT_TRUE(audit::verify_log(given.path, &verdict, &error)) << error;
    ASSERT_EQ(verdict.findings.size(), 1u);
    EXPECT_EQ(verdict.findings[0].kind, Finding::Kind::kCut);
    EXPECT_EQ(verdict.records, 4u);
  }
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

// What was done to a log of five records (two files) and its head, what
// --verify must find, and how the next append goes on.
struct HeadCase {
  const char *name;
  void (*change)(const std::string &log);
  // The last finding of --verify, at the head file; none when intact.
  std::optional<Finding::Kind> finding;
  // The seq of the next append's record, and whether the log notes a gap
  // (or a damaged head) before it.
  long long next_seq;
  const char *noted_event;
};

std::vector<std::string> lines_of(const std::string &path) { return split_lines(read_file(path)); }

const HeadCase kHeadCases[] = {
    {"Untouched", [](const std::string &) {}, std::nullopt, 6, nullptr},
    {"NewestFileDeleted", [](const std::string &log) { ASSERT_EQ(unlink(log.c_str()), 0); },
     Finding::Kind::kDeleted, 7, "gap"},
    {"NewestFileEmptied", [](const std::string &log) { write_file(log, ""); },
     Finding::Kind::kDeleted, 7, "gap"},
    {"LastRecordRemoved",
     [](const std::string &log) {
       std::vector<std::string> lines = lines_of(log);
       lines.pop_back();
       write_file(log, join_lines(lines));
     },
     Finding::Kind::kDeleted, 7, "gap"},
    {"LastRecordReplaced",
     [](const std::string &log) {
       std::vector<std::string> lines = lines_of(log);
       replace_all(lines.back(), "applied", "refused");
       write_file(log, join_lines(lines));
     },
     Finding::Kind::kEdited, 7, "gap"},
    {"HeadDeleted",
     [](const std::string &log) { ASSERT_EQ(unlink(audit::head_name(log).c_str()), 0); },
     std::nullopt, 6, nullptr},
    {"HeadDamaged",
     [](const std::string &log) {
       std::string head = read_file(audit::head_name(log));
       head[12] = head[12] == '9' ? '8' : '9';
       write_file(audit::head_name(log), head);
     },
     Finding::Kind::kForeign, 7, "head"},
    {"HeadBehind",
     // As a crash between the sync and the head's write leaves it.
     [](const std::string &log) {
       std::string head = read_file(audit::head_name(log) + ".before");
       write_file(audit::head_name(log), head);
     },
     std::nullopt, 6, nullptr},
    {"RecordAddedWithoutHead",
     // As a writer that keeps no head leaves the log: it goes on from the file.
     [](const std::string &log) {
       std::string head = read_file(audit::head_name(log));
       audit::Log(audit::settings_from_environment("other"))
           .append({op_entry(5)}, nullptr, audit::Log::Sync::kLater);
       write_file(audit::head_name(log), head);
     },
     std::nullopt, 7, nullptr},
};

void PrintTo(const HeadCase &c, std::ostream *out) { *out << c.name; }

class HeadTest : public AuditLogTest, public testing::WithParamInterface<HeadCase> {};

// The head beside the log knows where the chain ended: a log whose newest
// records were removed or replaced fails --verify, and the next writer
// records the gap and gives none of those numbers out again.
TEST_P(HeadTest, NewestRecordsCannotGoUnnoticed) {
  audit::Settings small = settings();
  append(2);
  struct stat st;
  ASSERT_EQ(stat(log_path().c_str(), &st), 0);
  // Three records a file: seq 1 to 3 rotated, 4 and 5 in the current one.
  small.max_bytes = static_cast<size_t>(st.st_size) * 7 / 4;
  append(2, 2, small);
  write_file(audit::head_name(log_path()) + ".before", read_file(audit::head_name(log_path())));
  append(1, 4, small);
  ASSERT_TRUE(g_file_test(audit::rotated_name(log_path(), 1).c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(lines_of(log_path()).size(), 2u);
  EXPECT_TRUE(verdict().findings.empty());

  GetParam().change(log_path());
  const audit::Verdict changed = verdict();
  if (GetParam().finding) {
    ASSERT_FALSE(changed.findings.empty());
    EXPECT_FALSE(changed.intact());
    EXPECT_EQ(changed.findings.back().kind, *GetParam().finding) << changed.findings.back().message;
    EXPECT_EQ(changed.findings.back().file, audit::head_name(log_path()));
  } else {
    EXPECT_TRUE(changed.findings.empty()) << changed.findings.front().message;
  }

  audit::Log log(small);
  ASSERT_TRUE(log.append({op_entry(9)}));
  const std::vector<audit::Record> records = records_of(log_path());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().number("seq"), GetParam().next_seq);
  EXPECT_EQ(records.back().number("uid"), 1009);
  if (GetParam().noted_event) {
    ASSERT_GE(records.size(), 2u);
    const audit::Record &noted = records[records.size() - 2];
    EXPECT_EQ(*noted.text("event"), GetParam().noted_event);
    EXPECT_EQ(noted.number("seq"), GetParam().next_seq - 1);
    if (std::string(GetParam().noted_event) == "gap") {
      EXPECT_EQ(noted.number("last_seq"), 5);
    }
  }
  // A gap stays in the chain for --verify to name; the head agrees again.
  const audit::Verdict after = verdict();
  EXPECT_EQ(after.intact(), !GetParam().finding || *GetParam().finding == Finding::Kind::kForeign);
  for (const Finding &finding : after.findings)
    EXPECT_NE(finding.file, audit::head_name(log_path())) << finding.message;
}

INSTANTIATE_TEST_SUITE_P(Audit, HeadTest, testing::ValuesIn(kHeadCases),
                         [](const testing::TestParamInfo<HeadCase> &info) {
                           return std::string(info.param.name);
                         });

// The head: what a writer writes reads back; anything else does not.
TEST(AuditHead, ReadsBackOnlyWhatAWriterWrote) {
  const audit::Head head{123456789, audit::line_hash("x"), 2049, 987654321, 4194304};
  const std::string text = audit::format_head(head);
  EXPECT_EQ(text.size(), audit::kHeadLength);
  const std::optional<audit::Head> back = audit::parse_head(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->seq, head.seq);
  EXPECT_EQ(back->hash, head.hash);
  EXPECT_EQ(back->device, head.device);
  EXPECT_EQ(back->inode, head.inode);
  EXPECT_EQ(back->size, head.size);
  const std::pair<const char *, std::string> damaged[] = {
      {"empty", ""},
      {"cut", text.substr(0, text.size() - 1)},
      {"longer", text + "\n"},
      {"digit changed", std::string(text).replace(20, 1, "7")},
      {"check changed", std::string(text).replace(text.size() - 2, 1, "0")},
      {"no newline", std::string(text).replace(text.size() - 1, 1, " ")},
  };
  for (const auto &[name, bad] : damaged) EXPECT_FALSE(audit::parse_head(bad)) << name;
}

TEST_F(AuditLogTest, AppendThatCannotWriteFailsAndSaysWhy) {
  mkdir(log_path().c_str(), 0755);
  audit::Log log(settings());
  std::string error;
  EXPECT_FALSE(log.append({op_entry(0)}, &error));
  EXPECT_NE(error.find("not recorded in the audit log: "), std::string::npos) << error;
  EXPECT_NE(error.find(log_path()), std::string::npos) << error;
}

// What someone who may write the directory puts at one of the log's names.
enum class Plant { kFifo, kLink, kOtherOwner, kOpenMode, kDevice };

struct PlantCase {
  const char *name;
  Plant plant;
  bool needs_root;
};

const PlantCase kPlants[] = {
    {"FIFO", Plant::kFifo, false},
    {"link", Plant::kLink, false},
    {"file of another uid", Plant::kOtherOwner, true},
    {"file that others may write", Plant::kOpenMode, false},
    {"device", Plant::kDevice, true},
};

// Where it is put: the current file of a log that has none yet, or beside
// a log of two records, whose next append rotates.
const char *const kPlantedNames[] = {"audit.log", "audit.log.1", "audit.log.2", "audit.log.lock",
                                     "audit.log.head"};

// No file put at a name of the log stops it, nor is written through, read
// or waited on (a FIFO would hang the open): it is moved aside under a name
// that says so, the move is recorded, and the log goes on, its chain whole.
// Readers pass over what is not a regular file.
TEST_F(AuditLogTest, PlantedFileIsMovedAsideAndTheLogGoesOn) {
  int n = 0;
  for (const char *planted_name : kPlantedNames) {
    for (const PlantCase &plant : kPlants) {
      SCOPED_TRACE(std::string(plant.name) + " at " + planted_name);
      if (plant.needs_root && geteuid() != 0) continue;
      const std::string dir = base() + "/" + std::to_string(++n);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      audit::Settings given = settings();
      given.path = dir + "/audit.log";
      const bool fresh = std::string(planted_name) == "audit.log";
      if (!fresh) {
        ASSERT_TRUE(audit::Log(given).append({op_entry(0), op_entry(1)}));
        // Room for two records a file: the next append rotates.
        struct stat st;
        ASSERT_EQ(stat(given.path.c_str(), &st), 0);
        given.max_bytes = static_cast<size_t>(st.st_size) * 5 / 4;
      }
      const std::string target = dir + "/" + planted_name;
      const std::string victim = dir + "/victim";
      write_file(victim, "not the log's\n");
      // In place of the log's own (the lock, the head).
      unlink(target.c_str());
      switch (plant.plant) {
        case Plant::kFifo:
          ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
          break;
        case Plant::kLink:
          ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
          break;
        case Plant::kOtherOwner:
          write_file(target, "planted\n");
          ASSERT_EQ(chmod(target.c_str(), 0644), 0);
          ASSERT_EQ(chown(target.c_str(), 4242, 4242), 0);
          break;
        case Plant::kOpenMode:
          write_file(target, "planted\n");
          ASSERT_EQ(chmod(target.c_str(), 0666), 0);
          break;
        case Plant::kDevice:
          ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
          break;
      }
      // The readers neither wait on it nor take it for the log's.
      audit::Verdict before;
      std::string error;
      ASSERT_TRUE(audit::verify_log(given.path, &before, &error)) << error;

      audit::Log log(given);
      ASSERT_TRUE(log.append({op_entry(2)}, &error)) << error;

      const std::vector<std::string> aside =
          names_with(dir, std::string(planted_name) + ".foreign-");
      ASSERT_EQ(aside.size(), 1u);
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + aside[0]).c_str(), &st), 0);
      switch (plant.plant) {
        case Plant::kFifo:
          EXPECT_TRUE(S_ISFIFO(st.st_mode));
          break;
        case Plant::kLink:
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          break;
        case Plant::kOtherOwner:
        case Plant::kOpenMode:
          EXPECT_EQ(read_file(dir + "/" + aside[0]), "planted\n");
          break;
        case Plant::kDevice:
          EXPECT_TRUE(S_ISCHR(st.st_mode));
          break;
      }
      EXPECT_EQ(read_file(victim), "not the log's\n");
      // The log's own file, where it has one by that name now.
      EXPECT_TRUE(lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode));

      const std::vector<audit::Record> records = records_of(given.path);
      ASSERT_EQ(records.size(), fresh ? 2u : 4u);
      const audit::Record &moved = records[records.size() - 2];
      EXPECT_EQ(*moved.text("event"), "moved-aside");
      EXPECT_EQ(moved.bytes("file"), target);
      EXPECT_EQ(moved.bytes("to"), dir + "/" + aside[0]);
      EXPECT_EQ(records.back().number("uid"), 1002);
      EXPECT_EQ(records.back().number("seq"), fresh ? 2 : 4);
      audit::Verdict after;
      ASSERT_TRUE(audit::verify_log(given.path, &after, &error)) << error;
      EXPECT_TRUE(after.findings.empty()) << after.findings.front().message;
    }
  }
}

// The journal's copy of a record: a sentence for people as MESSAGE (the raw
// JSON line is the file's), a MESSAGE_ID per kind of record, the record's
// own fields and its place in the chain, and nothing that names the source.
TEST(SystemLog, JournalRecordReadsAsASentenceWithAnIdPerKind) {
  audit::Entry entry;
  entry.text("source", "certset")
      .number("uid", 0)
      .number("pid", 42)
      .text("event", "op")
      .text("command", "set")
      .text("op", "enable")
      .bytes("id", "Mail Root CA\n(G2)")
      .bytes("path", "event/client/http/0")
      .text("result", "applied");
  const std::vector<std::string> fields = audit::journal_record(7, "abc", entry);
  ASSERT_GE(fields.size(), 2u);
  EXPECT_EQ(fields[0],
            "MESSAGE=certset op: command=set, op=enable, id=Mail Root CA\\x0a(G2), "
            "path=event/client/http/0, result=applied (uid 0, pid 42)");
  EXPECT_EQ(fields[1], "MESSAGE_ID=" + audit::message_id("op"));
  for (const char *field : {"CERT_AUDIT_EVENT=op", "CERT_AUDIT_SEQ=7", "CERT_AUDIT_PREV=abc",
                            "CERT_AUDIT_ID_ENCODED=Mail%20Root%20CA%0A%28G2%29"})
    EXPECT_NE(std::count(fields.begin(), fields.end(), field), 0) << field;
  for (const std::string &field : fields) EXPECT_NE(field.rfind("CODE_", 0), 0u) << field;

  // Each kind its own id, a well-formed one (32 hex digits); kinds that no
  // table row names share one, and warnings have theirs.
  std::set<std::string> ids;
  for (const char *event : {"command", "op", "request", "recovery", "moved-aside", "gap", "head",
                            "hook", "some-new-kind", ""}) {
    const std::string id = audit::message_id(event);
    EXPECT_TRUE(
        g_regex_match_simple("^[0-9a-f]{32}$", id.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
        << event << ": " << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(audit::message_id("another-new-kind"), audit::message_id("some-new-kind"));
}

}  // namespace
