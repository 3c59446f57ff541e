// After a crash: the shapes in which set directories fall out of step with
// the set file, each found by check, planned by repair --dry-run and put
// right by repair, directly and through the certificate service; --prune;
// the hint at a missing service; every id of the properties file; and the
// shell completion.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// One shape a crash or a failed command leaves, made by hand on the
// registry of kSets.
struct CrashShape {
  // Also becomes the test's name suffix through shape_name, so it must be unique in the table and
  // hold only letters, digits and underscores, or gtest rejects the suite.
  const char *name;
  // Relative to cert_root() and without a slash at either end; make_shape adds the trailing one.
  const char *path;
  std::vector<std::string> planted;  // entries put into path
  std::vector<std::string> taken;    // entries taken out of path
  const char *check_line;            // what check reports, spaces squeezed
  const char *action_line;           // what repair does about it
  // Also decides how the server-mode test repairs: an unclaimed directory needs --prune and must
  // be gone afterwards, a claimed one must still exist.
  bool claimed;                      // false: no set claims path
  // Empty for a pruned directory, because entries() is also called on the path after the directory
  // has been removed.
  Entries after;                     // path's entries once repaired
};

// Both parameterized suites run every row. Each row must need exactly one action, since the
// server-mode test expects "1 action to do" and "1 action applied directly". Entry names on disk
// are percent-encoded, while the action line shows the plain id: web%20server%20cert is planted
// and "web server cert" is disabled.
const CrashShape kCrashShapes[] = {
    // A commit enabled an id, then the process died before the save.
    {"EnabledEntryWithoutSave",
     "web/server/https/0",
     {"web%20server%20cert"},
     {},
     "web web/server/https/0 stray - web%20server%20cert",
     "disable - web server cert web/server/https/0",
     true,
     {"device-key"}},
    // The disables went through, the set file was not written.
    {"DisabledEntryWithoutSave",
     "event/client/http/0",
     {},
     {"corp-root"},
     "http-client event/client/http/0 missing corp-root corp-root",
     "enable ca corp-root event/client/http/0",
     true,
     {"corp-root", "partner%2Fca%232"}},
    // A create made the directory and enabled its CAs, then failed.
    {"PopulatedDirectoryWithoutSet",
     "event/client/smtp/0",
     {"corp-root", "partner%2Fca%232"},
     {},
     "- event/client/smtp/0 no set - partner%2Fca%232",
     "prune - - event/client/smtp/0",
     false,
     {}},
};

std::string shape_name(const testing::TestParamInfo<CrashShape> &info) { return info.param.name; }

// gtest would print the raw bytes, padding included.
void PrintTo(const CrashShape &shape, std::ostream *out) { *out << shape.name; }

// Call it once the registry exists, because the taken entries must be there to be unlinked. It
// returns void because the ASSERT macros need that.
void make_shape(const std::string &cert_root, const CrashShape &shape) {
  const std::string dir = cert_root + shape.path + "/";
  // Succeeds as well when the directory is already there, so the same call serves the claimed
  // paths of the registry and the unclaimed one that has to be made.
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0750), 0);
  for (const std::string &entry : shape.planted) testing_support::write_file(dir + entry, "");
  // A failure here means that the registry no longer enables the entry, so the shape would not be
  // the one its row describes.
  for (const std::string &entry : shape.taken) ASSERT_EQ(g_unlink((dir + entry).c_str()), 0);
}

// The registry is not made by this class: the test body calls make_registry before it damages
// anything.
class CrashShapeTest : public CertsetTest, public testing::WithParamInterface<CrashShape> {};

// The same, with certsvc running: repair in client mode.
class ClientCrashShapeTest : public CertsetClientTest,
                             public testing::WithParamInterface<CrashShape> {};

// Takes one shape through check, dry run, repair and a second repair. The set file is the truth
// throughout: repair changes the directory to fit it and leaves the file as it was.
TEST_P(CrashShapeTest, CheckFindsRepairFixesServerMode) {
  const CrashShape &shape = GetParam();
  make_registry();
  make_shape(cert_root(), shape);
  // Both snapshots are taken after the damage and before the first command, so they show later
  // that the dry run left the directory alone and that repair left the set file alone.
  const std::string set_file = read_set_file();
  const Entries crashed = entries(shape.path);

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has_line(check.out, shape.check_line)) << check.out;

  // The dry run, the repair and the repeat are built from this one vector, so the plan and the
  // real run differ by --dry-run alone. Without --prune an unclaimed directory is only mentioned,
  // and no action would be planned.
  std::vector<std::string> repair = {"repair"};
  if (!shape.claimed) repair.push_back("--prune");
  std::vector<std::string> dry_run = repair;
  dry_run.push_back("--dry-run");
  const Outcome planned = server(dry_run);
  // A dry run that finds work exits 1, like check, so a script can tell it from the 0 of a
  // directory that needs nothing.
  EXPECT_EQ(planned.status, 1) << planned.err;
  EXPECT_TRUE(has_line(planned.out, shape.action_line)) << planned.out;
  EXPECT_TRUE(has_line(planned.out, "1 action to do; nothing changed (dry run)")) << planned.out;
  // The message alone does not prove that nothing changed; the entries and a second failing check
  // do.
  EXPECT_EQ(entries(shape.path), crashed);
  EXPECT_EQ(certset({"check"}).status, 1);

  const Outcome repaired = server(repair);
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_TRUE(has_line(repaired.out, shape.action_line)) << repaired.out;
  EXPECT_TRUE(has_line(repaired.out, "1 action applied directly")) << repaired.out;
  EXPECT_EQ(entries(shape.path), shape.after);
  // Tells an emptied directory from a removed one, which the comparison of entries cannot do for
  // the pruned shape.
  EXPECT_EQ(directory_exists(shape.path), shape.claimed);
  const Outcome after = certset({"check"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(read_set_file(), set_file);

  // Repair must settle: a second run with the same arguments finds no work and exits 0.
  const Outcome again = server(repair);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "nothing to repair: every set's directory holds what its lists enable\n");
}

// Does not make the registry itself. The claimed shapes are repaired through the service; the
// unclaimed one cannot be pruned in this mode, so its part ends early.
TEST_P(ClientCrashShapeTest, CheckFindsRepairFixesThroughTheService) {
  const CrashShape &shape = GetParam();
  make_shape(cert_root(), shape);
  const std::string set_file = read_set_file();
  const Entries crashed = entries(shape.path);
  EXPECT_EQ(certset({"check"}).status, 1);

  if (!shape.claimed) {
    // Removing directories is the service's own business.
    const Outcome refused = certset({"repair", "--prune"});
    // Status 2 marks a command that was refused or failed, apart from the 1 that reports
    // differences or work left to do.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "certset: repair: --prune removes directories directly and needs --server UID "
              "(code 13)\n");
    // Without --prune the same directory is no error for repair: it exits 0 and names the command
    // that would remove it, although check exits 1 for the same state.
    const Outcome left = certset({"repair"});
    EXPECT_EQ(left.status, 0) << left.err;
    EXPECT_EQ(left.out,
              "nothing to repair: every set's directory holds what its lists enable\n"
              "1 directory belongs to no set; 'certset --server UID repair --prune' removes it\n");
    // Neither the refused command nor the plain repair may have touched the directory.
    EXPECT_EQ(entries(shape.path), crashed);
    // What follows expects a planned action and a repaired directory, and this shape has neither
    // in client mode.
    return;
  }

  const Outcome planned = certset({"repair", "--dry-run"});
  EXPECT_EQ(planned.status, 1) << planned.err;
  EXPECT_TRUE(has_line(planned.out, shape.action_line)) << planned.out;
  EXPECT_EQ(entries(shape.path), crashed);

  const Outcome repaired = certset({"--json", "repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("\"done\":true"), std::string::npos) << repaired.out;
  // Shows that the change went through the service and not directly; the same field is false in
  // the dry run of DryRunJson.
  EXPECT_NE(repaired.out.find("\"service_updated\":true"), std::string::npos) << repaired.out;
  EXPECT_EQ(entries(shape.path), shape.after);
  EXPECT_EQ(certset({"check"}).status, 0);
  EXPECT_EQ(read_set_file(), set_file);
  EXPECT_EQ(certset({"repair"}).out,
            "nothing to repair: every set's directory holds what its lists enable\n");
}

// Yields names such as
// Certset/CrashShapeTest.CheckFindsRepairFixesServerMode/EnabledEntryWithoutSave. Both suites can
// share the Certset prefix because their class names differ.
INSTANTIATE_TEST_SUITE_P(Certset, CrashShapeTest, testing::ValuesIn(kCrashShapes), shape_name);
INSTANTIATE_TEST_SUITE_P(Certset, ClientCrashShapeTest, testing::ValuesIn(kCrashShapes),
                         shape_name);

using CertsetRepairTest = CertsetTest;

TEST_F(CertsetRepairTest, CheckJsonNamesUnclaimedDirectories) {
  make_registry();
  make_directory("event/client/smtp/0", {"corp-root"});
  // An unclaimed directory without entries must be listed too, with an empty entries array.
  make_directory("old/server/https/3", {});
  const Outcome run = certset({"--json", "check"});
  EXPECT_EQ(run.status, 1);
  const std::string tail = with_base(
      "\"unclaimed\":[{\"path\":\"event/client/smtp/0\",\"directory\":\"@BASE@/certs/event/"
      "client/smtp/0/\",\"entries\":[\"corp-root\"]},{\"path\":\"old/server/https/3\","
      "\"directory\":\"@BASE@/certs/old/server/https/3/\",\"entries\":[]}],"
      "\"unsafe_directories\":[],\"temp_files\":[],\"lacking_ca\":[],\"interrupted_commits\":[],\"service_journal_pending\":false}\n");
  // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
  // substr would throw instead of failing the test.
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("{\"ok\":false,", 0), 0u) << run.out;
}

// Only directories at set depth that no set claims go; the walk does not
// follow a link, so what a link reaches is neither reported nor removed.
TEST_F(CertsetRepairTest, PruneRemovesOnlyUnclaimedDirectories) {
  make_registry();
  make_directory("event/client/smtp/0", {"corp-root"});
  make_directory("old/server/https/3", {});
  const std::string outside = base() + "/outside";
  // The 0 below outside matters: if the walk followed the imap link, it would find
  // event/client/imap/0, a directory at set depth that no set claims.
  ASSERT_EQ(g_mkdir_with_parents((outside + "/0").c_str(), 0750), 0);
  testing_support::write_file(outside + "/0/kept", "");
  ASSERT_EQ(symlink(outside.c_str(), (cert_root() + "event/client/imap").c_str()), 0);
  // Here the link itself stands at set depth and points at a directory, so a check that looked
  // through the link would take it for an unclaimed one.
  ASSERT_EQ(symlink((outside + "/0").c_str(), (cert_root() + "event/client/http/1").c_str()), 0);
  // A plain file at set depth, which must be neither reported nor pruned.
  testing_support::write_file(cert_root() + "event/client/http/notes", "");

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 1);
  // The sets themselves are in order; the two unclaimed directories alone make check exit 1.
  EXPECT_TRUE(has_line(check.out, "3 sets: every directory matches its set")) << check.out;
  EXPECT_TRUE(has_line(check.out, "2 directories belong to no set")) << check.out;
  EXPECT_EQ(check.out.find("imap"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("http/1"), std::string::npos) << check.out;

  const Outcome pruned = server({"repair", "--prune"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_TRUE(has_line(pruned.out, "prune - - event/client/smtp/0")) << pruned.out;
  EXPECT_TRUE(has_line(pruned.out, "prune - - old/server/https/3")) << pruned.out;
  EXPECT_FALSE(directory_exists("event/client/smtp/0"));
  EXPECT_FALSE(directory_exists("old/server/https/3"));
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  EXPECT_EQ(entries("event/client/ftp/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  EXPECT_EQ(entries("web/server/https/0"), Entries{"device-key"});
  // This file would be lost if pruning went through either link.
  EXPECT_TRUE(g_file_test((outside + "/0/kept").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test((cert_root() + "event/client/http/notes").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(certset({"check"}).status, 0);
  EXPECT_EQ(read_set_file(), kSets);
}

// An entry that names no id is reported and left; whatever else there is to
// do is done. As root, a set without its directory gets it, made as create
// makes it, with its members; through the service it is left, with the
// repair that makes it.
TEST_F(CertsetRepairTest, WhatCannotBeRepairedIsLeftAndFails) {
  make_registry();
  // %41 decodes to A, a letter that the encoding leaves as it is. An id xA would be enabled as xA,
  // so no id leads to the entry x%41.
  make_directory("web/server/https/0", {"x%41"});
  ASSERT_EQ(g_unlink((cert_root() + "event/client/http/0/corp-root").c_str()), 0);
  testing_support::remove_tree(cert_root() + "event/client/ftp/0");

  // Run without server(), so the plan is that of client mode, where a missing directory is left
  // and not made.
  const Outcome dry = certset({"repair", "--dry-run"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_TRUE(has_line(dry.out,
                       "leave - - event/client/ftp/0 no directory: 'certset --server "
                       "UID repair' makes " +
                           cert_root() + "event/client/ftp/0/ as create does"))
      << dry.out;

  const Outcome run = server({"repair"});
  // The run applies what it can and still exits 1, because the x%41 entry remains.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has_line(run.out, "make directory - - event/client/ftp/0")) << run.out;
  EXPECT_TRUE(has_line(run.out, "enable ca corp-root event/client/ftp/0")) << run.out;
  EXPECT_EQ(entries("event/client/ftp/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  struct stat made;
  ASSERT_EQ(stat((cert_root() + "event/client/ftp/0").c_str(), &made), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of those set
  // by mistake would fail the test too.
  EXPECT_EQ(made.st_mode & 07777, 0750u);
  // Each line that repair leaves says what a person does next.
  EXPECT_TRUE(has_line(run.out,
                       "leave - x%41 web/server/https/0 names no id: no id is enabled "
                       "as this entry: remove " +
                           cert_root() +
                           "web/server/https/0/x%41 by hand unless something else put "
                           "it there"))
      << run.out;
  EXPECT_TRUE(has_line(run.out, "enable ca corp-root event/client/http/0")) << run.out;
  EXPECT_TRUE(has_line(run.out, "1 problem that repair cannot put right")) << run.out;
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"device-key", "x%41"}));
}

// Compares the whole output, so a new, renamed or reordered key fails here. The action is listed
// with done false, since a dry run applies nothing.
TEST_F(CertsetRepairTest, DryRunJson) {
  make_registry();
  ASSERT_EQ(g_unlink((cert_root() + "event/client/http/0/corp-root").c_str()), 0);
  const Outcome run = certset({"--json", "repair", "--dry-run"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out,
            "{\"dry_run\":true,\"complete\":true,\"actions\":[{\"action\":\"enable\",\"set\":"
            "\"http-client\",\"set_encoded\":\"http-client\",\"kind\":\"ca\",\"id\":\"corp-root\","
            "\"id_encoded\":\"corp-root\",\"entry\":\"corp-root\","
            "\"path\":\"event/client/http/"
            "0\",\"reason\":null,\"next\":null,\"done\":false}],\"unclaimed\":[],"
            "\"service_updated\":false}\n");
}

// The hint is given only when nothing listens at the service's socket.
using CertsetHintTest = CertsetTest;

TEST_F(CertsetHintTest, SocketThatRefusesIsNoService) {
  make_registry();
  const std::string path = base() + "/certsvc.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, which leaves room for the terminating null: copy does not write one, but the
  // structure was zeroed.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Creates the socket file, which stays after close, so a client finds the path and has its
  // connection refused.
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  close(fd);  // bound, never listening: a connection is refused
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"create", "mail", "event", "client", "smtp"},
        {"repair"},
        {"remove-ca", "corp-root"}}) {
    // An intact registry would give repair nothing to apply and no reason to call the service, so
    // one entry is taken away first.
    if (args[0] == "repair") {
      ASSERT_EQ(g_unlink((cert_root() + "web/server/https/0/device-key").c_str()), 0);
    }
    const Outcome run = certset(args, {{"VEDEVIZEVUZ_TIMEOUT_MS", "500"}});
    EXPECT_EQ(run.status, 2) << args[0];
    const std::string hint = "certset: hint: is certsvc running? (no service at " + path + ")\n";
    // The hint must be the last thing on stderr; the size check keeps the subtraction below from
    // wrapping.
    ASSERT_GE(run.err.size(), hint.size()) << args[0];
    EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint) << args[0];
  }
}

TEST_F(CertsetClientTest, StoppedServiceGivesTheHint) {
  stop_service();
  const Outcome run =
      certset({"set", "web", "--trusted", "update-server"}, {{"VEDEVIZEVUZ_TIMEOUT_MS", "500"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("certset: hint: is certsvc running? (no service at " + base() +
                         "/certsvc.sock)\n"),
            std::string::npos)
      << run.err;
}

// A running service that fails the request: no hint that it is not
// running, but the reason its reply gives.
TEST_F(CertsetClientTest, RunningServiceThatFailsSaysWhy) {
  // Without the directory of web the service cannot carry out the change, so the request fails in
  // a service that is running.
  testing_support::remove_tree(cert_root() + "web/server/https/0");
  const Outcome run = certset({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(run.status, 2);
  // Comparing all of stderr also proves that the hint about a service that is not running is
  // absent.
  EXPECT_EQ(run.err,
            "certset: set: Error configuring certs (code 1)\n"
            "certset: hint: the certificate service did not apply the request: an operation "
            "failed, and the service undid the others\n");
}

// Ids come in byte order, so the capital of Mail sorts before the lower-case ones. The first
// column is as wide as the longest id plus two spaces: 18 + 2 for ftp.example.org:21, and 15 + 2
// for "web server cert" in the shorter list.
TEST_F(CertsetRepairTest, EveryIdOfTheExamplePropertiesWithItsKinds) {
  make_registry(testing_support::read_file(EXAMPLE_PROPERTIES), "");
  const Outcome all = certset({"certs", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "ID                  KINDS\n"
            "Mail Root CA (G2)   ca\n"
            "corp-root           ca\n"
            "device-key          cert\n"
            "ftp.example.org:21  trusted\n"
            "partner/ca#2        ca\n"
            "update-server       trusted\n"
            "web server cert     cert\n");
  EXPECT_EQ(certset({"certs"}).out,
            "ID               KINDS\n"
            "device-key       cert\n"
            "web server cert  cert\n");
  // In the encoded id / becomes %2F and # becomes %23; the last 2 of partner%2Fca%232 is the id's
  // own digit.
  const Outcome json = certset({"--json", "certs", "--all"});
  EXPECT_NE(json.out.find(
                "{\"id\":\"partner/ca#2\",\"id_encoded\":\"partner%2Fca%232\",\"kinds\":[\"ca\"]}"),
            std::string::npos)
      << json.out;

  const std::string dir = base() + "/second";
  const Outcome init = run_certset({"init", dir, "--properties", EXAMPLE_PROPERTIES});
  EXPECT_EQ(init.status, 0) << init.err;
  // The counts add up to the seven ids listed above. Each text starts with a space because
  // squeezing leaves one of the line's indentation.
  for (const char *line : {" cert ids 2", " ca ids 3", " trusted ids 2"})
    EXPECT_TRUE(has_line(init.out, line)) << init.out;
}

// The completion under plain bash, as bash calls it: COMP_WORDS, COMP_CWORD.
// Ids come quoted for the shell, of the kind that the command or option
// takes.
TEST_F(CertsetRepairTest, CompletionOfCommandsOptionsSetNamesAndIds) {
#ifndef CERTSET_COMPLETION
  GTEST_SKIP() << "no completion script in this build";
#else
  make_registry();
  // $1 is the completion script, $2 the program and $3 the registry's base. The last argument of
  // complete_line is the word being completed, '' for one not yet begun. A separate = stands for
  // the way bash splits --root=DIR into words. The replies are joined with commas, so each call
  // prints exactly one line, blank when nothing fits.
  const char *script = R"SH(
source "$1"
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _certset
  local IFS=,
  echo "${COMPREPLY[*]}"
}
complete_line certset rep
complete_line certset repair --pr
complete_line certset --root "$3" set web --no-c
complete_line "$2" --root "$3" show h
complete_line "$2" --root = "$3" --json in-use x
complete_line "$2" --root = "$3" remove ''
complete_line "$2" --root "$3" --json delete ''
complete_line "$2" --root "$3" create h
complete_line certset help remove
complete_line certset hi
complete_line certset history --veri
complete_line "$2" --root "$3" history --set h
complete_line "$2" --root "$3" kind w
complete_line "$2" --root "$3" add-ca ''
complete_line "$2" --root "$3" in-use --json c
complete_line "$2" --root "$3" set web --trusted up
complete_line "$2" --root "$3" set web --cert = device-key,w
complete_line "$2" --root "$3" set web --ca ''
complete_line "$2" --root "$3" export web f
complete_line certset apply --re
)SH";
  // The program the script asks for set names; a cross build's goes
  // through the emulator.
  const std::string program = base() + "/certset";
  // Builds a small shell script that stands in for certset. Each word is quoted on its own, so a
  // path with spaces stays one word, and "$@" passes the arguments on unchanged.
  std::string exec_line = "exec";
  testing_support::ProgramArgv certset_argv(CERTSET_PATH);
  for (char **word = certset_argv.get(); *word != nullptr; ++word) {
    char *quoted = g_shell_quote(*word);
    exec_line += std::string(" ") + quoted;
    g_free(quoted);
  }
  testing_support::write_file(program, "#!/bin/sh\n" + exec_line + " \"$@\"\n");
  ASSERT_EQ(g_chmod(program.c_str(), 0755), 0);
  // --norc and --noprofile keep startup files out of the result. The second "bash" becomes $0 of
  // the script, so the three words after it are $1, $2 and $3.
  std::vector<std::string> argv_text = {"bash", "--norc",           "--noprofile", "-c",  script,
                                        "bash", CERTSET_COMPLETION, program,       base()};
  std::vector<char *> argv;
  // These pointers lead into argv_text, which must not change until the program has been run.
  for (std::string &word : argv_text) argv.push_back(word.data());
  argv.push_back(nullptr);
  char *out = nullptr;
  char *err = nullptr;
  int status = -1;
  // True means only that bash was started and waited for; how it ended is in status. Stopping here
  // on failure also keeps null pointers out of the strings below.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           &out, &err, &status, nullptr));
  const std::string output = out;
  const std::string errors = err;
  g_free(out);
  g_free(err);
  EXPECT_EQ(status, 0) << errors;
  // Anything the completion wrote to stderr would land in the middle of the user's command line.
  EXPECT_EQ(errors, "");
  // One line for each complete_line call, in the same order. The blank ones are in-use x, which
  // matches no id, and create h, where existing names are not offered. For device-key,w the part
  // before the comma is kept and only w is completed.
  EXPECT_EQ(output,
            "repair\n"
            "--prune\n"
            "--no-cert,--no-ca\n"
            "http-client\n"
            "\n"
            "ftp-client,http-client,web\n"
            "ftp-client,http-client,web\n"
            "\n"
            "remove,remove-ca\n"
            "history\n"
            "--verify\n"
            "http-client\n"
            "web\\ server\\ cert\n"
            "corp-root,partner/ca#2\n"
            "corp-root\n"
            "update-server\n"
            "device-key,web\\ server\\ cert\n"
            "corp-root,partner/ca#2\n"
            "ftp-client\n"
            "--replace\n");
#endif
}

}  // namespace
}  // namespace certset_test
