// The hooks library on its own: which entries of hooks.d run and which are
// skipped with a warning, what a hook is given (input, environment,
// descriptors) and how its end is told, the time limit, and the changes
// read back from the audit log.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit_entry.h"
#include "audit_log.h"
#include "change_log.h"
#include "hook_dir.h"
#include "hook_runner.h"
#include "host_fixture.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Fixture for tests that put scripts into hooks.d and then either list them with found_names() or
// execute them with run(). make_hook_dir() has to come before add_hook(), which writes into the
// directory but does not create it. A test that needs no hooks.d simply leaves it out.
class HooksTest : public testing_support::HostTest {
 protected:
  std::string hook_dir() const { return base() + "/hooks.d"; }

  void make_hook_dir(mode_t mode = 0755) const {
    ASSERT_EQ(mkdir(hook_dir().c_str(), 0700), 0);
    // The umask can only take bits away from the mode given to mkdir, so a mode such as 0775 is
    // certain only after an explicit chmod. The owner and mode checks under test depend on the
    // exact bits.
    ASSERT_EQ(chmod(hook_dir().c_str(), mode), 0);
  }

  // A hook of these lines of shell.
  void add_hook(const std::string &name, const std::string &script, mode_t mode = 0755) const {
    const std::string path = hook_dir() + "/" + name;
    // The interpreter line is put in front here, so an empty script is still a complete hook, one
    // that does nothing and exits with 0.
    write_file(path, "#!/bin/sh\n" + script);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::vector<std::string> found_names(std::vector<std::string> *warnings = nullptr) const {
    std::vector<std::string> names;
    // The 0 is the uid taken as the registry's owner, the one that the warnings further down name
    // as "(uid 0)". Warnings are dropped when the caller passes no vector.
    for (const hooks::Hook &hook :
         hooks::trusted_hooks(base(), 0, [warnings](const std::string &line) {
           if (warnings) warnings->push_back(line);
         }))
      names.push_back(hook.name);
    return names;
  }

  hooks::Event event(std::vector<hooks::Change> changes = {}) const {
    hooks::Event out;
    out.name = "set";
    out.base = base();
    out.seq = 42;
    // The argument is moved from here, so the paths on the next line must be taken from
    // out.changes; changes itself no longer holds the list.
    out.changes = std::move(changes);
    out.paths = hooks::paths_of(out.changes);
    return out;
  }

  struct Ran {
    std::vector<std::string> lines;  // "hook: line"
    std::vector<hooks::Ending> endings;
  };

  // Lists the hooks and runs them in one go, gathering output lines and endings in the order in
  // which they are reported. The default limit of 20 seconds is there for hooks that should finish
  // by themselves; a test of the limit passes a short one.
  Ran run(const hooks::Event &event, int timeout_ms = 20000) const {
    Ran ran;
    hooks::RunReport report;
    report.output = [&ran](const std::string &hook, std::string_view line) {
      // The line comes as a view, so it is copied into a string of its own before it is kept
      // beyond this call.
      ran.lines.push_back(hook + ": " + std::string(line));
    };
    report.ended = [&ran](const hooks::Ending &ending) { ran.endings.push_back(ending); };
    std::vector<std::string> warnings;
    hooks::run_to_end(hooks::trusted_hooks(
                          base(), 0, [&warnings](const std::string &w) { warnings.push_back(w); }),
                      event, timeout_ms, report);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return ran;
  }
};

// A null set leaves the optional empty, which stands for a change whose path belongs to no named
// set; in the hook's input it becomes a JSON null.
hooks::Change change(const char *set, const char *path, const char *id, bool added, long long seq) {
  hooks::Change out;
  if (set) out.set = set;
  out.path = path;
  out.id = id;
  out.added = added;
  out.seq = seq;
  return out;
}

TEST(HookNameTest, OnlyLettersDigitsUnderscoreAndDash) {
  const struct {
    const char *name;
    bool runs;
  } cases[] = {
      {"10-reload", true},   {"reload_web", true},  {"README", true},      {"x.sh", false},
      {"reload~", false},    {".hidden", false},    {"a.dpkg-old", false}, {"", false},
      {"with space", false}, {"#autosave#", false},
  };
  for (const auto &c : cases) EXPECT_EQ(hooks::runnable_name(c.name), c.runs) << c.name;
}

TEST_F(HooksTest, NoHookDirectoryIsNoHooksAndNoWarning) {
  std::vector<std::string> warnings;
  EXPECT_TRUE(found_names(&warnings).empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(HooksTest, RunnableEntriesInByteOrder) {
  make_hook_dir();
  add_hook("20-b", "");
  add_hook("10-a", "");
  add_hook("3", "");
  add_hook("Z", "");
  add_hook("README", "", 0644);   // not executable: no hook, no warning
  add_hook("10-a.dpkg-old", "");  // a name that does not run
  add_hook("10-a~", "");
  // The name "sub" would be allowed to run and its mode has the execute bits, so only its being a
  // directory keeps it out of the list, and that without a warning.
  ASSERT_EQ(mkdir((hook_dir() + "/sub").c_str(), 0755), 0);
  std::vector<std::string> warnings;
  // The order is that of the bytes, not of the numbers: "20-b" comes before "3" because '2' sorts
  // before '3', and "Z" comes after the digits.
  EXPECT_EQ(found_names(&warnings), (std::vector<std::string>{"10-a", "20-b", "3", "Z"}));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// Each hook that others could have written or swapped is skipped with a
// warning naming its owner and mode; the hooks beside it still run.
TEST_F(HooksTest, UntrustedHooksAreSkippedWithAWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another uid needs root";
  // Each case starts as a good hook from add_hook() and is then spoiled in one way by its make
  // function, so the warning can come only from that one change.
  const struct {
    const char *name;
    void (*make)(const std::string &path);
    const char *warning;
  } cases[] = {
      {"group-writable", [](const std::string &path) { ASSERT_EQ(chmod(path.c_str(), 0775), 0); },
       "may be written by others than its owner (owner uid 0, mode 0775)"},
      {"world-writable", [](const std::string &path) { ASSERT_EQ(chmod(path.c_str(), 0757), 0); },
       "mode 0757"},
      {"foreign", [](const std::string &path) { ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0); },
       "belongs to neither root nor the registry's owner (uid 0) (owner uid 4242, mode 0755)"},
      {"link",
       [](const std::string &path) {
         // symlink() fails when the name is taken, so the regular file goes first. The link points
         // at the good hook beside it; what it leads to would pass, and the link itself is the
         // reason for the skip.
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(symlink("trusted", path.c_str()), 0);
       },
       "a link, which is not followed"},
  };
  make_hook_dir();
  add_hook("trusted", "");
  for (const auto &c : cases) {
    add_hook(c.name, "");
    c.make(hook_dir() + "/" + c.name);
  }
  std::vector<std::string> warnings;
  EXPECT_EQ(found_names(&warnings), std::vector<std::string>{"trusted"});
  // One warning for each case and none for "trusted". The search below goes through all of them,
  // so the table need not be in the order in which the directory is examined.
  ASSERT_EQ(warnings.size(), std::size(cases));
  for (const auto &c : cases) {
    const std::string path = hook_dir() + "/" + c.name;
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [&](const std::string &w) {
                              return w.find("'" + path + "' skipped") != std::string::npos &&
                                     w.find(c.warning) != std::string::npos;
                            }))
        << c.name << ": " << testing::PrintToString(warnings);
  }
}

// A hooks.d that others could fill, or one that is a link, runs nothing.
TEST_F(HooksTest, UntrustedHookDirectoryRunsNothing) {
  const struct {
    const char *name;
    mode_t mode;
    bool link;
    const char *warning;
  } cases[] = {
      {"group-writable", 0775, false, "may be written by others than its owner"},
      {"a link", 0755, true, "is a link, which is not followed"},
  };
  for (const auto &c : cases) {
    // The hook inside is a good one in both rounds, so an empty result is owed to the directory
    // alone. It is built under another name and then either linked to or renamed to hooks.d.
    const std::string real = base() + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    write_file(real + "/10-a", "#!/bin/sh\n");
    ASSERT_EQ(chmod((real + "/10-a").c_str(), 0755), 0);
    if (c.link)
      ASSERT_EQ(symlink("real", hook_dir().c_str()), 0);
    else
      ASSERT_EQ(rename(real.c_str(), hook_dir().c_str()), 0);
    std::vector<std::string> warnings;
    EXPECT_TRUE(found_names(&warnings).empty()) << c.name;
    // The directory is refused as a whole: one warning, not one for each hook in it.
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find("hooks not run"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    // Both names must be free again, or the mkdir and the symlink or rename of the next round
    // would find them taken.
    testing_support::remove_tree(hook_dir());
    testing_support::remove_tree(real);
  }
}

TEST_F(HooksTest, HookGetsItsInputCleanEnvironmentAndNoOtherDescriptor) {
  // A descriptor of this process that is not close-on-exec: the hook must
  // still not have it.
  const int leaked = open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which the hook has in any case; a descriptor among
  // them would prove nothing.
  ASSERT_GE(leaked, 3);
  make_hook_dir();
  // In the script $$ is the shell's own pid, so the test on /proc looks at the descriptors of the
  // hook itself. The results go to files under the base directory for the large parts and to the
  // output for the rest.
  add_hook("10-record",
           "env | sort > \"$CERTSET_BASE/env\"\n"
           "cat > \"$CERTSET_BASE/input\"\n"
           "if [ -e /proc/$$/fd/" +
               std::to_string(leaked) +
               " ]; then echo leaked; fi\n"
               "pwd\n"
               "echo to stderr >&2\n"
               "printf 'no newline'\n"
               "exit 3\n");
  g_setenv("LANG", "C.UTF-8", TRUE);
  // LANG must reach the hook and SECRET must not: the comparison of the whole env file below fails
  // on any variable that is not expected.
  g_setenv("SECRET", "not for hooks", TRUE);
  const Ran ran = run(event({change("web", "web/server/https/0", "a b", true, 7),
                             change(nullptr, "gone/x/y/0", "c%", false, 8)}));
  g_unsetenv("SECRET");
  close(leaked);

  // The first line shows that the working directory is "/", the second that stderr is reported
  // like stdout, and the third that a last line without a newline is not lost. No "leaked" line
  // may appear.
  EXPECT_EQ(ran.lines, (std::vector<std::string>{"10-record: /", "10-record: to stderr",
                                                 "10-record: no newline"}));
  ASSERT_EQ(ran.endings.size(), 1u);
  EXPECT_FALSE(ran.endings[0].ok());
  EXPECT_EQ(ran.endings[0].status(), 3);
  EXPECT_EQ(ran.endings[0].status_text(), "exit 3");
  // One JSON object per change, each on its own line. A slash becomes %2F and a space %20 in the
  // encoded fields, and the percent sign is itself encoded, so "c%" gives "c%25".
  EXPECT_EQ(read_file(base() + "/input"),
            "{\"set\":\"web\",\"set_encoded\":\"web\",\"path\":\"web/server/https/0\","
            "\"path_encoded\":\"web%2Fserver%2Fhttps%2F0\",\"id\":\"a b\",\"id_encoded\":\"a%20b\","
            "\"change\":\"+\",\"seq\":7}\n"
            "{\"set\":null,\"set_encoded\":null,\"path\":\"gone/x/y/0\","
            "\"path_encoded\":\"gone%2Fx%2Fy%2F0\",\"id\":\"c%\",\"id_encoded\":\"c%25\","
            "\"change\":\"-\",\"seq\":8}\n");
  // PWD is the shell's own.
  EXPECT_EQ(read_file(base() + "/env"),
            "CERTSET_BASE=" + base() +
                "\nCERTSET_EVENT=set\n"
                "CERTSET_PATHS=web%2Fserver%2Fhttps%2F0 gone%2Fx%2Fy%2F0\n"
                "CERTSET_SEQ=42\nLANG=C.UTF-8\nPATH=" +
                g_getenv("PATH") + "\nPWD=/\n");
}

// The hooks run one after another, in order; one that fails does not stop
// the next.
TEST_F(HooksTest, HooksRunInTurnAndAFailureDoesNotStopTheNext) {
  make_hook_dir();
  add_hook("1-first", "echo first; exit 1\n");
  add_hook("2-killed", "kill -TERM $$\n");
  add_hook("3-last", "echo last\n");
  const Ran ran = run(event());
  EXPECT_EQ(ran.lines, (std::vector<std::string>{"1-first: first", "3-last: last"}));
  ASSERT_EQ(ran.endings.size(), 3u);
  EXPECT_EQ(ran.endings[0].status_text(), "exit 1");
  EXPECT_EQ(ran.endings[1].status_text(), "killed by signal 15");
  // A death by signal is turned into a status as the shell does it: SIGTERM is 15, so the status
  // is 143.
  EXPECT_EQ(ran.endings[1].status(), 128 + SIGTERM);
  EXPECT_TRUE(ran.endings[2].ok());
}

// Past its time a hook is killed with what it started; the next one runs.
TEST_F(HooksTest, HookPastItsTimeIsKilledWithItsGroup) {
  make_hook_dir();
  // The sleep runs as a child of the hook, and its pid is written before the hook blocks in wait.
  // Killing the shell alone would leave that child running.
  add_hook("1-sleeps", "sleep 300 &\necho $! > \"$CERTSET_BASE/child\"\nwait\n");
  add_hook("2-next", "echo next\n");
  const Ran ran = run(event(), 300);
  ASSERT_EQ(ran.endings.size(), 2u);
  EXPECT_TRUE(ran.endings[0].timed_out);
  EXPECT_EQ(ran.endings[0].status_text(), "killed after the time limit");
  EXPECT_EQ(ran.lines, std::vector<std::string>{"2-next: next"});
  // The background sleep went with the hook: gone, or a zombie that nobody
  // in this container reaps.
  const std::string child = read_file(base() + "/child");
  const std::string stat = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
  bool gone = false;
  // The kill is not seen at once, so the process is polled every 10 ms, for 10 seconds at most. In
  // the stat file the state follows the command name in parentheses, hence the search for ") Z ".
  for (int i = 0; i < 1000 && !gone; ++i) {
    const std::string text = read_file(stat);
    gone = text.empty() || text.find(") Z ") != std::string::npos;
    if (!gone) g_usleep(10000);
  }
  EXPECT_TRUE(gone);
}

// A hook that reads none of a large input, and one that writes more than is
// kept, neither hangs nor ends this process.
TEST_F(HooksTest, UnreadInputAndFloodedOutputAreBounded) {
  make_hook_dir();
  add_hook("1-reads-nothing", "exit 0\n");
  add_hook("2-floods", "head -c 2000000 /dev/zero | tr '\\0' 'x'\n");
  std::vector<hooks::Change> many;
  // This makes well over a megabyte of input, far more than a pipe holds, so the writer is still
  // writing when the first hook has already exited.
  for (int i = 0; i < 20000; ++i) many.push_back(change("s", "a/b/c/0", "some-id", true, i + 1));
  const Ran ran = run(event(many));
  ASSERT_EQ(ran.endings.size(), 2u);
  EXPECT_TRUE(ran.endings[0].ok());
  EXPECT_TRUE(ran.endings[1].ok());
  size_t bytes = 0;
  for (const std::string &line : ran.lines) bytes += line.size();
  // The limit counts what the hook wrote; the allowance of 100 bytes per line covers the hook's
  // name that run() puts in front and the closing notice.
  EXPECT_LE(bytes, hooks::kMaxOutputBytes + 100 * ran.lines.size());
  ASSERT_FALSE(ran.lines.empty());
  EXPECT_NE(ran.lines.back().find("more output not logged"), std::string::npos);
  // The flood is one line of 2000000 bytes without a newline, so the first piece reported has
  // exactly the greatest length, after the 10 bytes of "2-floods: ".
  EXPECT_EQ(ran.lines.front().size(), std::string("2-floods: ").size() + hooks::kMaxLineBytes);
}

// Fixture for tests that write a real log with audit::Log and read the changes back from it. The
// default size of 4 MiB keeps small logs in one file; a test of rotation passes a smaller one.
class ChangeLogTest : public testing_support::HostTest {
 protected:
  std::string log_path() const { return base() + "/audit.log"; }

  audit::Settings settings(size_t max_bytes = 4u << 20) const {
    audit::Settings out;
    out.path = log_path();
    out.max_bytes = max_bytes;
    out.keep = 4;
    out.owner = geteuid();
    out.group = getegid();
    out.identifier = "hooks_test";
    return out;
  }

  static audit::Entry op(const char *source, long long pid, const char *op, const char *id,
                         const char *result, const char *verdict) {
    audit::Entry entry;
    entry.text("source", source).number("pid", pid).text("event", "op").text("op", op);
    entry.bytes("id", id).bytes("path", "a/b/c/0").text("result", result);
    // A null verdict leaves the field out altogether, which is different from an empty one:
    // records of this kind must still count as applied.
    if (verdict) entry.text("verdict", verdict);
    return entry;
  }

  static std::vector<std::string> summary(const std::vector<hooks::Change> &changes) {
    std::vector<std::string> out;
    for (const hooks::Change &c : changes)
      out.push_back(std::string(c.added ? "+" : "-") + c.id + "@" + std::to_string(c.seq));
    return out;
  }
};

TEST_F(ChangeLogTest, OnlyAppliedOpsOfTheSourceInTheSpan) {
  // The log is read from its end in blocks: a record longer than a block
  // comes back whole.
  const std::string long_id(150000, 'x');
  // The log numbers the records itself, from 1 in the order of the list; the numbers beside the
  // entries are those seqs.
  audit::Log log(settings());
  ASSERT_TRUE(log.append({
      op("certsvc", 9, "enable", "before", "applied", "applied"),         // 1: before the span
      op("certsvc", 9, "enable", long_id.c_str(), "applied", "applied"),  // 2
      op("certsvc", 9, "enable", "same", "unchanged", "applied"),         // 3: changed nothing
      op("certset", 9, "enable", "other", "applied", nullptr),            // 4: another writer
      op("certsvc", 9, "enable", "undone", "applied", "undone"),          // 5: taken back
      op("certsvc", 9, "undo-enable", "undone", "applied", "undone"),     // 6
      op("certsvc", 8, "disable", "b", "applied", "applied"),             // 7
      op("certsvc", 9, "disable", "after", "applied", "applied"),         // 8: after the span
  }));
  EXPECT_EQ(hooks::last_seq_in_log(log_path()), 8);
  std::vector<hooks::Change> changes;
  std::string error;
  // Both ends of the span belong to it. Records 1 and 8 would match in all else, so they show that
  // the ends are kept.
  ASSERT_TRUE(hooks::changes_in_log(log_path(), 2, 7, {"certsvc", std::nullopt}, &changes, &error));
  EXPECT_EQ(summary(changes), (std::vector<std::string>{"+" + long_id + "@2", "-b@7"}));
  changes.clear();
  // The second member of the source is a pid. The span now takes in records 1, 2 and 8 too, but
  // they are of pid 9, which leaves only record 7.
  ASSERT_TRUE(hooks::changes_in_log(log_path(), 1, 8, {"certsvc", 8}, &changes, &error));
  EXPECT_EQ(summary(changes), std::vector<std::string>{"-b@7"});
  changes.clear();
  ASSERT_TRUE(hooks::changes_in_log(log_path(), 1, 8, {"certset", std::nullopt}, &changes, &error));
  EXPECT_EQ(summary(changes), std::vector<std::string>{"+other@4"});
}

// A span that the log's rotation has cut in two is read from both files, in
// order.
TEST_F(ChangeLogTest, SpanAcrossRotation) {
  // With 600 bytes to a file only a few records fit in each, so twelve of them rotate the log
  // several times.
  audit::Log log(settings(600));
  for (int i = 1; i <= 12; ++i)
    ASSERT_TRUE(log.append({op("certsvc", 1, i % 2 ? "enable" : "disable",
                               ("id" + std::to_string(i)).c_str(), "applied", "applied")}));
  // Makes sure that at least two rotations took place; without them the test would pass on a
  // single file and show nothing.
  ASSERT_TRUE(g_file_test((log_path() + ".2").c_str(), G_FILE_TEST_EXISTS));
  std::vector<hooks::Change> changes;
  std::string error;
  ASSERT_TRUE(
      hooks::changes_in_log(log_path(), 3, 11, {"certsvc", std::nullopt}, &changes, &error));
  std::vector<std::string> expected;
  for (int i = 3; i <= 11; ++i)
    expected.push_back(std::string(i % 2 ? "+" : "-") + "id" + std::to_string(i) + "@" +
                       std::to_string(i));
  EXPECT_EQ(summary(changes), expected);
  EXPECT_EQ(hooks::last_seq_in_log(log_path()), 12);
}

TEST_F(ChangeLogTest, SetNamesFromTheSetFile) {
  write_set_file("[web]\npath=web/server/https/0\n[odd%20name]\npath=a/b/c/0\n");
  // The changes are not in the order of the set file, so a name can be found only by its path. The
  // section name is decoded on the way, from "odd%20name" to "odd name", and a path in no set
  // keeps an empty name.
  std::vector<hooks::Change> changes = {change(nullptr, "a/b/c/0", "x", true, 1),
                                        change(nullptr, "web/server/https/0", "y", true, 2),
                                        change(nullptr, "no/set/here/0", "z", true, 3)};
  hooks::name_sets(set_file_path(), &changes);
  EXPECT_EQ(changes[0].set, std::optional<std::string>("odd name"));
  EXPECT_EQ(changes[1].set, std::optional<std::string>("web"));
  EXPECT_EQ(changes[2].set, std::nullopt);
}

}  // namespace
