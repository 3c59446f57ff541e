// What certset finds and puts right that a hostile set owner, a killed save
// or an earlier version leaves: temp files beside the set file, entries that
// are no regular file, directories on the way to sets that a set owner owns,
// sets at any depth; what set in server mode says when the directory does
// not show the commit; add-ca of an id nobody installed; and an init ended
// by a signal.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"
#include "program_argv.h"

namespace certset_test {
namespace {

using Entries = std::set<std::string>;

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string test_name(const std::string &name) {
  std::string out = name;
  for (char &c : out)
    if (!g_ascii_isalnum(c)) c = '_';
  return out;
}

using CertsetIntegrityTest = CertsetTest;

// ---- Temp files of killed saves ------------------------------------------

// check lists the regular files that carry the temp name of a killed save,
// and nothing else beside the set file; repair --dry-run lists them, repair
// removes them, printing each, and leaves every other file.
TEST_F(CertsetIntegrityTest, TempFilesOfKilledSavesAreListedAndRemovedByRepair) {
  make_registry();
  const std::string set_file = base() + "/cert_set.conf";
  const std::vector<std::string> temp = {set_file + ".AB12CD", set_file + ".ORIG01"};
  for (const std::string &path : temp) testing_support::write_file(path, "[old]\n");
  // Names that are not the set file's: another base of the same length
  // that differs only after its first byte, or only in its last.
  const std::vector<std::string> kept = {set_file + ".backup",
                                         set_file + ".ABCDEFG",
                                         set_file + ".AB-2CD",
                                         base() + "/properties.conf.ABCDEF",
                                         base() + "/cXXXXXXX.conf.ABCDEF",
                                         base() + "/cert_set.conX.ABCDEF"};
  for (const std::string &path : kept) testing_support::write_file(path, "keep");
  ASSERT_EQ(symlink("cert_set.conf", (set_file + ".LINKED").c_str()), 0);
  ASSERT_EQ(mkdir((set_file + ".DIR123").c_str(), 0755), 0);

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  for (const std::string &path : temp)
    EXPECT_TRUE(has_line(check.out, "- " + path + " temp file of a killed save - -")) << check.out;
  EXPECT_TRUE(has_line(check.out,
                       "2 temp files of killed saves beside the set file; 'certset repair' "
                       "removes them"))
      << check.out;
  EXPECT_EQ(check.out.find("LINKED"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("DIR123"), std::string::npos) << check.out;
  const Outcome json = certset({"--json", "check"});
  EXPECT_NE(json.out.find("\"temp_files\":[\"" + temp[0] + "\",\"" + temp[1] + "\"]"),
            std::string::npos)
      << json.out;

  const Outcome dry = certset({"repair", "--dry-run"});
  EXPECT_EQ(dry.status, 1) << dry.err;  // something to do
  for (const std::string &path : temp) {
    EXPECT_TRUE(has_line(dry.out, "remove - - " + path)) << dry.out;
    EXPECT_TRUE(exists(path)) << path;
  }

  // Client mode: the files are removed although no service runs, since
  // nothing else is to be done.
  const Outcome repair = certset({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.err;
  for (const std::string &path : temp) {
    EXPECT_TRUE(has_line(repair.out, "remove - - " + path)) << repair.out;
    EXPECT_FALSE(exists(path)) << path;
  }
  for (const std::string &path : kept) EXPECT_EQ(testing_support::read_file(path), "keep");
  EXPECT_TRUE(g_file_test((set_file + ".LINKED").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(g_file_test((set_file + ".DIR123").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_EQ(certset({"check"}).status, 0);
  EXPECT_EQ(read_set_file(), kSets);
}

// ---- Sets at any depth -----------------------------------------------------

// A directory that holds a set's directory below it, or lies on the way to
// one, is needed, whatever the depth of the set's path: check does not
// report it, prune keeps it. A directory beside them that no set needs goes.
TEST_F(CertsetIntegrityTest, PruneKeepsWhatDeeperSetsNeed) {
  make_registry(kProperties,
                "[deep]\npath=svc/server/http/0/sub\ncert=device-key;\nuid=0\n"
                "[ten]\npath=svc/server/http/10/sub\nuid=0\n"
                "[lost]\npath=svc/server/ftp/1/a/b\nuid=0\n"
                "[web]\npath=web/server/https/0\ncert=device-key;\nuid=0\n");
  make_directory("svc/server/http/0/sub", {"device-key"});
  make_directory("svc/server/http/10/sub", {});
  make_directory("svc/server/ftp/1/a", {});  // on the way to lost's missing directory
  make_directory("web/server/https/0", {"device-key"});
  make_directory("svc/server/http/9/x", {"old"});
  // A prefix of ten's path as text, not as components: on the way to no set.
  make_directory("svc/server/http/1", {"stray"});

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has_line(check.out, "lost svc/server/ftp/1/a/b no directory - -")) << check.out;
  EXPECT_TRUE(has_line(check.out, "- svc/server/http/9 no set - x")) << check.out;
  EXPECT_TRUE(has_line(check.out, "- svc/server/http/1 no set - stray")) << check.out;
  EXPECT_TRUE(has_line(check.out, "2 directories belong to no set")) << check.out;

  const Outcome pruned = server({"repair", "--prune"});
  EXPECT_EQ(pruned.status, 1);  // lost's directory cannot be made
  EXPECT_TRUE(has_line(pruned.out, "prune - - svc/server/http/9")) << pruned.out;
  EXPECT_EQ(pruned.out.find("prune - - svc/server/http/0"), std::string::npos) << pruned.out;
  EXPECT_FALSE(directory_exists("svc/server/http/9"));
  EXPECT_FALSE(directory_exists("svc/server/http/1"));
  EXPECT_TRUE(directory_exists("svc/server/http/10/sub"));
  EXPECT_EQ(entries("svc/server/http/0/sub"), Entries{"device-key"});
  EXPECT_TRUE(directory_exists("svc/server/ftp/1/a"));
  EXPECT_EQ(entries("web/server/https/0"), Entries{"device-key"});
}

// A set's directory inside another set's directory is no stray entry of it.
TEST_F(CertsetIntegrityTest, NestedSetDirectoryIsNoStrayEntry) {
  make_registry(kProperties,
                "[outer]\npath=svc/server/http/0\ncert=device-key;\nuid=0\n"
                "[inner]\npath=svc/server/http/0/sub\ncert=device-key;\nuid=0\n");
  make_directory("svc/server/http/0", {"device-key"});
  make_directory("svc/server/http/0/sub", {"device-key"});
  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(has_line(check.out, "2 sets: every directory matches its set")) << check.out;
  const Outcome repair = server({"repair", "--prune"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_EQ(entries("svc/server/http/0"), (Entries{"device-key", "sub"}));
}

// ---- Entries that are no regular file --------------------------------------

struct OddEntry {
  const char *name;
  const char *what;  // as check names it
  std::function<void(const std::string &entry)> plant;
  bool repaired;  // repair puts a regular file in its place
};

void PrintTo(const OddEntry &e, std::ostream *out) { *out << e.name; }

const OddEntry kOddEntries[] = {
    {"directory", "directory",
     [](const std::string &entry) { ASSERT_EQ(mkdir(entry.c_str(), 0755), 0); }, false},
    {"link", "symbolic link",
     [](const std::string &entry) { ASSERT_EQ(symlink("/etc/passwd", entry.c_str()), 0); }, true},
    {"FIFO", "FIFO", [](const std::string &entry) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); },
     true},
};

class OddEntryTest : public CertsetTest, public testing::WithParamInterface<OddEntry> {};

// check compares what stands at an entry name, not the name alone.
TEST_P(OddEntryTest, CheckReportsItAndRepairReplacesWhatItCan) {
  const OddEntry &odd = GetParam();
  make_registry();
  const std::string entry = cert_root() + "web/server/https/0/device-key";
  ASSERT_EQ(unlink(entry.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(odd.plant(entry));

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has_line(check.out, std::string("web web/server/https/0 not a file (") + odd.what +
                                      ") device-key device-key"))
      << check.out;
  const Outcome json = certset({"--json", "check"});
  EXPECT_NE(json.out.find(std::string("\"not_files\":[{\"id\":\"device-key\",\"id_encoded\":"
                                      "\"device-key\",\"entry\":\"device-key\",\"type\":\"") +
                          odd.what + "\"}]"),
            std::string::npos)
      << json.out;

  const Outcome repair = server({"repair"});
  struct stat st;
  ASSERT_EQ(lstat(entry.c_str(), &st), 0);
  if (odd.repaired) {
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(certset({"check"}).status, 0);
  } else {
    EXPECT_EQ(repair.status, 1);
    EXPECT_TRUE(has_line_starting(
        repair.out, "leave - device-key web/server/https/0 a directory at the entry: "))
        << repair.out;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  EXPECT_TRUE(g_file_test("/etc/passwd", G_FILE_TEST_IS_REGULAR));
}

INSTANTIATE_TEST_SUITE_P(Certset, OddEntryTest, testing::ValuesIn(kOddEntries),
                         [](const testing::TestParamInfo<OddEntry> &info) {
                           return test_name(info.param.name);
                         });

// ---- set in server mode ------------------------------------------------------

struct DirectCommitFault {
  const char *name;
  // Done to the base directory before the set.
  std::function<void(const std::string &root)> plant;
  const char *problem;  // in certset's error line
};

void PrintTo(const DirectCommitFault &f, std::ostream *out) { *out << f.name; }

const DirectCommitFault kDirectCommitFaults[] = {
    {"directory planted at an entry",
     [](const std::string &root) {
       ASSERT_EQ(mkdir((root + "web/server/https/0/web%20server%20cert").c_str(), 0755), 0);
     },
     "'web server cert' is a directory in web/server/https/0, not a file"},
    {"set directory moved away",
     [](const std::string &root) {
       ASSERT_EQ(rename((root + "web/server/https/0").c_str(), (root + "moved").c_str()), 0);
     },
     "'web server cert' missing: web/server/https/0 has no directory"},
    {"set directory swapped for a link",
     [](const std::string &root) {
       ASSERT_EQ(rename((root + "web/server/https/0").c_str(), (root + "moved").c_str()), 0);
       ASSERT_EQ(symlink("../../../moved", (root + "web/server/https/0").c_str()), 0);
     },
     "'web server cert' missing: web/server/https/0 has no directory"},
};

class DirectCommitTest : public CertsetTest,
                         public testing::WithParamInterface<DirectCommitFault> {};

// The library's commit returns 0 in server mode whatever enabling did;
// certset says "applied directly" only when the directory shows it.
TEST_P(DirectCommitTest, SetSaysWhatTheDirectoryLacks) {
  make_registry();
  ASSERT_NO_FATAL_FAILURE(GetParam().plant(cert_root()));
  const Outcome set = server({"set", "web", "--cert", "device-key,web server cert"});
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.out.find("applied directly"), std::string::npos) << set.out;
  EXPECT_EQ(set.err,
            "certset: set: committed web, but the directory does not hold what the "
            "commit applied: " +
                std::string(GetParam().problem) + " (code 1)\ncertset: hint: 'certset --server " +
                std::to_string(getuid()) +
                " repair' makes the directory match the set, or says what it cannot\n");
  EXPECT_NE(read_set_file().find("web%20server%20cert"), std::string::npos);
}

// Sharing a CA in server mode commits each client event set directly: the
// same look at the directories before it counts as done.
TEST_F(CertsetIntegrityTest, AddCaInServerModeSaysWhatADirectoryLacks) {
  make_registry();
  ASSERT_EQ(mkdir((cert_root() + "event/client/ftp/0/new%20ca").c_str(), 0755), 0);
  const Outcome add = server({"add-ca", "--force", "new ca"});
  EXPECT_EQ(add.status, 2);
  EXPECT_EQ(add.err.substr(add.err.find('\n') + 1),
            "certset: hint: 'certset --server " + std::to_string(getuid()) +
                " repair' makes the directory match the set, or says what it cannot\n")
      << add.err;
  EXPECT_EQ(add.err.rfind("certset: add-ca: committed the client event sets, but the directory "
                          "does not hold what the commit applied: 'new ca' is a directory in "
                          "event/client/ftp/0, not a file (code 1)\n",
                          0),
            0u)
      << add.err;
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "new%20ca", "partner%2Fca%232"}));
  // Where every directory shows it, the share is done.
  ASSERT_EQ(rmdir((cert_root() + "event/client/ftp/0/new%20ca").c_str()), 0);
  const Outcome again = server({"remove-ca", "new ca"});
  EXPECT_EQ(again.status, 0) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Certset, DirectCommitTest, testing::ValuesIn(kDirectCommitFaults),
                         [](const testing::TestParamInfo<DirectCommitFault> &info) {
                           return test_name(info.param.name);
                         });

TEST_F(CertsetIntegrityTest, SetInServerModeNamesAnEntryThatStays) {
  make_registry();
  // A directory cannot be disabled: its entry stays.
  const std::string entry = cert_root() + "web/server/https/0/device-key";
  ASSERT_EQ(unlink(entry.c_str()), 0);
  ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
  const Outcome set = server({"set", "web", "--cert", ""});
  EXPECT_EQ(set.status, 2);
  EXPECT_NE(set.err.find("'device-key' left in web/server/https/0"), std::string::npos) << set.err;
  // A later commit is judged by its own operations alone.
  const Outcome later = server({"set", "web", "--trusted", "update-server"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_NE(later.out.find("1 operation, applied directly"), std::string::npos) << later.out;
}

// ---- Directories on the way to sets ------------------------------------------

// Directories that an earlier version gave to a set owner, or that others
// may write: check reports them, repair gives them back to root in server
// mode only, without following a link.
TEST_F(CertsetIntegrityTest, DirectoriesOnTheWayGoBackToRoot) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give directories away";
  make_registry();
  ASSERT_EQ(chown((cert_root() + "event/client").c_str(), 4242, 4242), 0);
  ASSERT_EQ(chmod((cert_root() + "web").c_str(), 0777), 0);
  // The service directory is its set owner's, as the library makes it.
  ASSERT_EQ(chown((cert_root() + "web/server/https").c_str(), 1000, 0), 0);

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has_line(check.out, "- event/client owned by uid 4242 (mode 0750) - -")) << check.out;
  EXPECT_TRUE(has_line(check.out, "- web writable by group or others (mode 0777) - -"))
      << check.out;
  EXPECT_EQ(check.out.find("web/server/https "), std::string::npos) << check.out;
  EXPECT_TRUE(has_line(check.out,
                       "2 directories on the way to sets could be renamed by a set owner; "
                       "'certset --server UID repair' gives them to root"))
      << check.out;

  const Outcome client = certset({"repair"});
  EXPECT_EQ(client.status, 1);
  EXPECT_TRUE(
      has_line_starting(client.out, "leave - - event/client not root's: needs --server UID: "))
      << client.out;

  const Outcome repair = server({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_TRUE(has_line(repair.out, "give to root - - event/client")) << repair.out;
  EXPECT_TRUE(has_line(repair.out, "give to root - - web")) << repair.out;
  for (const char *dir : {"event/client", "web"}) {
    struct stat st;
    ASSERT_EQ(stat((cert_root() + dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << dir;
    EXPECT_EQ(st.st_gid, 0u) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  EXPECT_EQ(certset({"check"}).status, 0);
}

// ---- add-ca of an id nobody installed ----------------------------------------

TEST_F(CertsetIntegrityTest, AddCaRefusesAnUnknownIdUnlessForced) {
  make_registry();
  const Outcome typo = server({"add-ca", "nope"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_EQ(typo.out, "");
  EXPECT_EQ(typo.err,
            "certset: add-ca: 'nope' is not a known ca id; nothing was changed (code 13)\n"
            "certset: hint: 'certset add-ca --force nope' shares an id that the properties file "
            "does not list\n");
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  // A cert id is no CA either.
  EXPECT_EQ(server({"add-ca", "device-key"}).status, 2);
  EXPECT_EQ(read_set_file(), kSets);

  const Outcome forced = server({"add-ca", "--force", "nope"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "nope", "partner%2Fca%232"}));
  EXPECT_EQ(entries("event/client/ftp/0"), (Entries{"corp-root", "nope", "partner%2Fca%232"}));
  // remove-ca asks nothing: no set can hold an id that is not there.
  EXPECT_EQ(server({"remove-ca", "nope"}).status, 0);
  EXPECT_EQ(entries("event/client/ftp/0"), (Entries{"corp-root", "partner%2Fca%232"}));
}

// ---- init ended by a signal ----------------------------------------------------

struct Interrupt {
  const char *name;
  int signal;
};

void PrintTo(const Interrupt &i, std::ostream *out) { *out << i.name; }

const Interrupt kInterrupts[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

class InitInterruptTest : public CertsetTest, public testing::WithParamInterface<Interrupt> {};

// While init waits for a lock that another process holds, the signal ends it:
// init first takes back what it made, exactly as after a failure, so that a
// second init finds the directory as it was.
TEST_P(InitInterruptTest, TakesBackWhatItMade) {
  const std::string dir = base() + "/registry";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  testing_support::write_file(dir + "/properties.conf", "[old]\ntype=ca\n");
  testing_support::write_file(base() + "/new.conf", "[new]\ntype=ca\n");
  const std::string lock = dir + "/cert_set.conf.lock";
  const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  testing_support::ProgramArgv program(CERTSET_PATH);
  std::vector<std::string> args;
  for (char **word = program.get(); *word != nullptr; ++word) args.emplace_back(*word);
  const std::string source = base() + "/new.conf";
  args.insert(args.end(), {"init", dir, "--properties", source});
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char **envp = g_environ_setenv(g_get_environ(), "VEVARODEROV_LOCK_TIMEOUT_MS", "120000", TRUE);
  GPid pid = 0;
  GError *error = nullptr;
  const gboolean spawned = g_spawn_async(
      nullptr, argv.data(), envp,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, &error);
  g_strfreev(envp);
  ASSERT_TRUE(spawned) << error->message;

  // The set file is written just before the registry is opened; the signal
  // may come a little before the wait, when it is held back until then.
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!exists(dir + "/cert_set.conf") && g_get_monotonic_time() < deadline) g_usleep(10000);
  EXPECT_TRUE(exists(dir + "/cert_set.conf"));
  g_usleep(100000);
  ASSERT_EQ(kill(pid, GetParam().signal), 0);
  // The signal ends the wait, long before the lock's own timeout.
  int status = 0;
  pid_t ended = 0;
  const gint64 bound = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && g_get_monotonic_time() < bound)
    g_usleep(10000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(ended, pid) << "init went on waiting after the signal";
  g_spawn_close_pid(pid);
  close(held);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
  std::set<std::string> left;
  if (GDir *d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(d)) left.insert(name);
    g_dir_close(d);
  }
  EXPECT_EQ(left, (std::set<std::string>{"cert_set.conf.lock", "properties.conf"}));
  EXPECT_EQ(testing_support::read_file(dir + "/properties.conf"), "[old]\ntype=ca\n");
  const Outcome again = run_certset({"init", dir, "--properties", base() + "/new.conf"});
  EXPECT_EQ(again.status, 0) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Certset, InitInterruptTest, testing::ValuesIn(kInterrupts),
                         [](const testing::TestParamInfo<Interrupt> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace certset_test
