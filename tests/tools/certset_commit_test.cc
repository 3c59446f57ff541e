// The commands that change the registry, run as the certificate service
// (server mode): what they print, what reaches the set file and what they
// enable and disable in the set directories; and the refusals that leave all
// of it as it was.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"
#include "posix_faults.h"
#include "rozeduzari.h"

namespace certset_test {
namespace {

using Entries = std::set<std::string>;

// The uid of the test process. server() passes the same number after --server, so a set created
// that way must show it in the JSON.
std::string uid_text() { return std::to_string(getuid()); }

using CertsetInitTest = CertsetTest;

// Without --properties the properties file comes out empty, which is why the three id counts are
// 0. certset() puts --root in front, so init works on the base directory itself.
TEST_F(CertsetInitTest, NewRegistryText) {
  const Outcome run = certset({"init"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, with_base("initialised registry in @BASE@\n"
                               "  properties   @BASE@/properties.conf\n"
                               "  set file     @BASE@/cert_set.conf\n"
                               "  cert root    @BASE@/certs/\n"
                               "  cert ids     0\n"
                               "  ca ids       0\n"
                               "  trusted ids  0\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(g_file_test(set_file_path().c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_EQ(read_set_file(), testing_support::kSetFileWithoutSets);
  EXPECT_EQ(testing_support::read_file(properties_path()), "");
}

TEST_F(CertsetInitTest, NewDirectoryWithPropertiesJson) {
  const std::string source = base() + "/source.conf";
  testing_support::write_file(source, kProperties);
  const std::string dir = base() + "/new";
  // run_certset() is called directly because certset() would add --root with the base directory,
  // while here the new directory is init's own argument. The counts come from kProperties: two
  // groups of type cert, two of type ca and two of type trusted.
  const Outcome run = run_certset({"--json", "init", dir, "--properties", source});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"base\":\"" + dir + "\",\"properties\":\"" + dir +
                "/properties.conf\",\"set_file\":\"" + dir + "/cert_set.conf\",\"cert_root\":\"" +
                dir + "/certs/\",\"cert_ids\":2,\"ca_ids\":2,\"trusted_ids\":2,\"group\":null}\n");
  // The whole text is compared, so a properties file written anew with other spacing or order
  // would not pass.
  EXPECT_EQ(testing_support::read_file(dir + "/properties.conf"), kProperties);
  EXPECT_TRUE(g_file_test((dir + "/certs").c_str(), G_FILE_TEST_IS_DIR));
}

TEST_F(CertsetInitTest, RefusesAnExistingSetFile) {
  make_registry();
  const Outcome run = certset({"init", "--properties", properties_path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, with_base("certset: init: '@BASE@' already holds a set file "
                               "(@BASE@/cert_set.conf) (code 13)\n"));
  // make_registry() has put kSets in the file. Reading the same text back shows that init refused
  // before it wrote a set file without sets over it.
  EXPECT_EQ(read_set_file(), kSets);
}

// init's error for a properties file that does not load, with the hint that
// names the file.
void expect_bad_properties(const Outcome &run, const std::string &path) {
  EXPECT_EQ(run.status, 2);
  // rfind() from position 0 can match only at the very start, so a result of 0 means "begins
  // with". What follows "does not load" in the hint is left uncompared.
  EXPECT_EQ(run.err.rfind("certset: init: Error while reading conf file (code 1)\n"
                          "certset: hint: the properties file '" +
                              path + "' does not load",
                          0),
            0u)
      << run.err;
}

// A properties file that does not load is found at once, and init takes
// back what it wrote.
TEST_F(CertsetInitTest, PropertiesThatDoNotLoadLeaveNoRegistry) {
  const std::string source = base() + "/source.conf";
  // The group has a kind key where the groups of kProperties have type; the test relies on such a
  // group making the load fail.
  testing_support::write_file(source, "[no-type]\nkind=ca\n");
  const Outcome bad = certset({"init", "--properties", source});
  // The hint has to name the registry's own properties.conf and not the source given on the
  // command line, although that file is gone again once init has taken back its work.
  expect_bad_properties(bad, properties_path());
  EXPECT_FALSE(g_file_test(set_file_path().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(properties_path().c_str(), G_FILE_TEST_EXISTS));

  const Outcome missing = certset({"init", "--properties", base() + "/absent.conf"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("certset: init: ", 0), 0u);
  EXPECT_FALSE(g_file_test(set_file_path().c_str(), G_FILE_TEST_EXISTS));
}

// Sources that the registry could never load are refused before a byte is
// read: no wait at a FIFO, no memory for /dev/zero or a sparse file of
// gigabytes; init makes nothing.
struct RefusedSource {
  const char *name;
  void (*plant)(const std::string &path);  // nullptr: the path is "/dev/zero"
  const char *message;                     // after "cannot copy 'SOURCE': "
};

void PrintTo(const RefusedSource &r, std::ostream *out) { *out << r.name; }

const RefusedSource kRefusedSources[] = {
    {"fifo", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "Not a regular file"},
    {"directory", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
     "Not a regular file"},
    {"device", nullptr, "Not a regular file"},
    {"sparse file one byte over the bound",
     [](const std::string &path) {
       testing_support::write_file(path, "");
       ASSERT_EQ(truncate(path.c_str(), (off_t{512} << 20) + 1), 0);
     },
     "File is larger than 536870912 bytes, the most that a registry file may hold"},
    {"sparse file of 600 MiB",
     [](const std::string &path) {
       testing_support::write_file(path, "");
       ASSERT_EQ(truncate(path.c_str(), off_t{600} << 20), 0);
     },
     "File is larger than 536870912 bytes, the most that a registry file may hold"},
};

class RefusedSourceTest : public CertsetInitTest,
                          public ::testing::WithParamInterface<RefusedSource> {};

TEST_P(RefusedSourceTest, RefusedBeforeItIsRead) {
  const RefusedSource &r = GetParam();
  std::string source = "/dev/zero";
  if (r.plant != nullptr) {
    source = base() + "/source";
    ASSERT_NO_FATAL_FAILURE(r.plant(source));
  }
  const Outcome run = certset({"init", "--properties", source});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "certset: init: cannot copy '" + source + "': " + r.message + " (code 1)\n");
  EXPECT_FALSE(g_file_test(set_file_path().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test(properties_path().c_str(), G_FILE_TEST_EXISTS));
}

INSTANTIATE_TEST_SUITE_P(Sources, RefusedSourceTest, ::testing::ValuesIn(kRefusedSources),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!g_ascii_isalnum(c)) c = '_';
                           return name;
                         });

// An existing properties file that --properties would replace comes
// through a failed init byte for byte, and init leaves nothing of its own.
TEST_F(CertsetInitTest, BadPropertiesLeaveTheExistingOneAsItWas) {
  write_properties(kProperties);
  // An explicit mode gives the later st_mode comparison something to catch: a file made anew with
  // default permissions would normally differ from 0600.
  ASSERT_EQ(chmod(properties_path().c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(properties_path().c_str(), &before), 0);
  const std::string source = base() + "/source.conf";
  testing_support::write_file(source, "[no-type]\nkind=ca\n");
  // entries() puts the cert root in front, so ".." stands for the directory above it, where init
  // writes its files. The snapshot has to come after source.conf is written, or that file would
  // count as a difference.
  const std::set<std::string> entries_before = entries("..");

  const Outcome bad = certset({"init", "--properties", source});
  expect_bad_properties(bad, properties_path());
  EXPECT_EQ(testing_support::read_file(properties_path()), kProperties);
  struct stat after;
  ASSERT_EQ(stat(properties_path().c_str(), &after), 0);
  // The same bytes alone would not show that the file was left in place. A new file renamed over
  // it with the old text would have another inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_FALSE(g_file_test(set_file_path().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(entries(".."), entries_before);
}

// Every directory that init made on the way to a new DIR goes again when
// the registry does not open; the directory above them is as it was.
TEST_F(CertsetInitTest, FailedInitRemovesEveryDirectoryItMade) {
  const std::string source = base() + "/source.conf";
  testing_support::write_file(source, "[no-type]\nkind=ca\n");
  const std::set<std::string> entries_before = entries("..");
  // Three levels are new here: a, a/b and a/b/c. Only a lies directly in the listed directory, and
  // it cannot be removed before b and c are, so comparing that one listing covers all three.
  const Outcome bad = run_certset({"init", base() + "/a/b/c", "--properties", source});
  expect_bad_properties(bad, base() + "/a/b/c/properties.conf");
  EXPECT_EQ(entries(".."), entries_before);
}

// The first commit after init reaches the disk before it replaces the set
// file that init wrote.
TEST_F(CertsetInitTest, FirstCommitAfterInitIsSynced) {
  write_properties(kProperties);
  const Outcome init = certset({"init"});
  ASSERT_EQ(init.status, 0) << init.err;
  // init ran as a subprocess, but the commit is made through the library in this process, because
  // the call counts read below are those of the test process.
  ASSERT_EQ(cert_set_init_server(static_cast<int>(getuid())), 0);
  // The reset comes after the registry has loaded and right before the write, so that only calls
  // made by the commit are counted.
  posix_fault_reset();
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 0);
  // Either call puts the data on disk, so the two counts are added and the choice is left to the
  // library.
  EXPECT_GE(posix_fault_calls("fsync") + posix_fault_calls("fdatasync"), 1);
  cert_set_destroy();
  // The registry holds no sets, so a correct commit writes the same text that init did. The
  // content alone would not show that a write took place, which is why the sync calls are counted.
  EXPECT_EQ(read_set_file(), testing_support::kSetFileWithoutSets);
}

// A damaged set file is refused by every command, and none rewrites it: the
// sets it held can still be recovered from it or from a backup.
struct DamagedSetFile {
  // Used as the suffix of the test name, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char *name;
  // A std::string because the damaged texts contain NUL bytes, at which a plain C string would
  // end.
  std::string text;
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside it.
// Failures then show the name of the case and not the raw bytes of the struct.
void PrintTo(const DamagedSetFile &d, std::ostream *out) { *out << d.name; }

const DamagedSetFile kDamagedSetFiles[] = {
    {"empty", ""},
    {"NUL_filled", std::string(std::strlen(kSets), '\0')},
    {"NUL_in_the_middle", std::string(kSets).insert(60, 1, '\0')},
};

class DamagedSetFileTest : public CertsetTest,
                           public ::testing::WithParamInterface<DamagedSetFile> {};

TEST_P(DamagedSetFileTest, RefusedAndLeftAsItIs) {
  make_registry();
  write_set_file(GetParam().text);
  // Two commands that report and two that would write the set file. The damaged text is written
  // once before the loop, so each command meets what the one before it left.
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"check"}, {"create", "new", "web", "server", "https"}, {"save"}};
  for (const auto &command : commands) {
    SCOPED_TRACE(command[0]);
    const Outcome run = server(command);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("certset: " + command[0] + ": Failed to open file '" + set_file_path() +
                                "', 1 File ",
                            0),
              0u)
        << run.err;
    // The way back is named, not only the damage.
    const std::string hint = "certset: hint: the set file '" + set_file_path() +
                             "' does not load: see RECOVERY in certset(1) ('man certset') for "
                             "the steps that bring a damaged set file back\n";
    // Without this check an err shorter than the hint would make the unsigned subtraction below
    // wrap round, and substr() would throw instead of reporting a failure.
    ASSERT_GE(run.err.size(), hint.size());
    EXPECT_EQ(run.err.substr(run.err.size() - hint.size()), hint);
    EXPECT_EQ(read_set_file(), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Certset, DamagedSetFileTest, ::testing::ValuesIn(kDamagedSetFiles),
                         [](const auto &info) { return std::string(info.param.name); });

using CertsetCreateTest = CertsetTest;

TEST_F(CertsetCreateTest, ServerSetTakesTheNextIndex) {
  make_registry();
  const Outcome run = server({"create", "web2", "web", "server", "https"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "created web2 at web/server/https/1: no operations\n");
  EXPECT_TRUE(directory_exists("web/server/https/1"));
  EXPECT_EQ(set_file_value("web2", "path"), "web/server/https/1");
  EXPECT_EQ(set_file_value("web2", "ca"), "<absent>");

  const Outcome json = server({"--json", "create", "web3", "web", "server", "https"});
  EXPECT_EQ(json.out,
            "{\"set\":{\"name\":\"web3\",\"name_encoded\":\"web3\",\"path\":\"web/server/https/"
            "2\",\"uid\":" +
                uid_text() +
                ",\"cert\":null,\"cert_encoded\":null,\"ca\":null,\"ca_encoded\":null,\"trusted\":"
                "null,\"trusted_encoded\":null},\"directory_made\":true,\"operations\":[],"
                "\"service_updated\":false}\n");
}

// A client event set starts with every CA, and the commit enables them all.
TEST_F(CertsetCreateTest, ClientEventSetGetsEveryCa) {
  make_registry();
  // The two CAs are those of kProperties. The output is sorted before comparing because the order
  // of the enables is not fixed; "created" then comes first only because c sorts before e.
  const Outcome run = server({"create", "mail", "event", "client", "smtp"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sorted_lines(run.out),
            (std::vector<std::string>{
                "created mail at event/client/smtp/0: 2 operations, applied directly",
                "enable  ca  corp-root     event/client/smtp/0",
                "enable  ca  partner/ca#2  event/client/smtp/0"}));
  // Entries on disk carry the encoded id, since a "/" cannot be part of a file name: partner/ca#2
  // becomes partner%2Fca%232. The printed table shows the decoded form.
  EXPECT_EQ(entries("event/client/smtp/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  EXPECT_TRUE(set_file_has_group("mail"));
}

// A parent directory of another owner: the library registers and commits
// the set but makes no directory, and only logs why.
TEST_F(CertsetCreateTest, DirectoryNotMadeIsAnError) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the parent to another uid";
  make_registry();
  ASSERT_EQ(chown((cert_root() + "web/server/https").c_str(), 4242, 0), 0);
  const Outcome run = server({"--verbose", "create", "web2", "web", "server", "https"});
  EXPECT_EQ(run.status, 2);
  // The first line says so, and names the repair that makes the directory.
  EXPECT_EQ(run.out, with_base("created web2 at web/server/https/1 without its directory "
                               "@BASE@/certs/web/server/https/1/: nothing is enabled for it "
                               "until 'certset --server ") +
                         uid_text() + " repair' makes the directory\n");
  EXPECT_EQ(run.err,
            "certset: create: log: Cannot create path web/server/https: owned by other user\n" +
                with_base("certset: create: the directory of web2 "
                          "(@BASE@/certs/web/server/https/1/) was not made; --verbose shows "
                          "why (code 1)\n"));
  EXPECT_TRUE(set_file_has_group("web2"));
}

// One command line that must be refused. args go to server(), which adds the options in front, and
// err is the whole of stderr, not just its start.
struct Refusal {
  const char *name;
  std::vector<std::string> args;
  const char *err;
};

// OneGoodKindOneBad puts a valid CA next to an unknown trusted id, so a command that applied the
// kinds one after another would leave a change behind. EscapedComma passes corp\,root, where the
// backslash keeps the comma inside a single id instead of splitting it in two. The names become
// test names, so they must be unique.
const Refusal kRefusals[] = {
    {"NameTaken",
     {"create", "web", "x", "server", "y"},
     "certset: create: Certificate set name 'web' exists (code 14)\n"},
    {"ActorNotClientOrServer",
     {"create", "new", "web", "Server", "https"},
     "certset: create: the actor must be client or server, not 'Server'\n"
     "Try 'certset help create'.\n"},
    {"ServiceNotPortable",
     {"create", "new", "web", "server", "a/b"},
     "certset: create: web/server/a/b is not a valid path (code 13)\n"},
    {"EmptyName",
     {"create", "", "web", "server", "https"},
     "certset: create: No certificate set name received (code 13)\n"},
    {"NameTheSetFileCannotHold",
     {"create", "bad[name]", "web", "server", "https"},
     "certset: create: Certificate set name is not valid (code 13)\n"},
    {"UnknownCert",
     {"set", "web", "--cert", "device-key,nope"},
     "certset: set: 'nope' is not a known cert id (code 13)\n"},
    {"CaGivenAsCert",
     {"set", "web", "--cert", "corp-root"},
     "certset: set: 'corp-root' is not a known cert id (code 13)\n"},
    {"OneGoodKindOneBad",
     {"set", "web", "--ca", "corp-root", "--trusted", "update-server,x"},
     "certset: set: 'x' is not a known trusted id (code 13)\n"},
    {"EscapedComma",
     {"set", "web", "--ca", "corp\\,root"},
     "certset: set: 'corp,root' is not a known ca id (code 13)\n"},
    {"UnknownSet",
     {"set", "zzz", "--cert", "device-key"},
     "certset: set: no certificate set named 'zzz' (code 13)\n"},
    {"RemoveUnknownSet",
     {"remove", "zzz"},
     "certset: remove: no certificate set named 'zzz' (code 13)\n"},
    {"DeleteUnknownSet",
     {"delete", "zzz"},
     "certset: delete: no certificate set named 'zzz' (code 13)\n"},
};

using CertsetSetTest = CertsetTest;

// The difference between web in kSets and kWebChange: device-key goes, and one cert, one CA and
// one trusted id come, which makes 4 operations. Column widths follow the longest entry, here
// "disable", "trusted" and "web server cert", so a change of ids also moves the spaces.
const char kWebChangeText[] =
    "disable  cert     device-key       web/server/https/0\n"
    "enable   cert     web server cert  web/server/https/0\n"
    "enable   ca       corp-root        web/server/https/0\n"
    "enable   trusted  update-server    web/server/https/0\n";

// The cert id is given decoded and as a single argument with spaces; the set file and the
// directory hold it as web%20server%20cert.
const std::vector<std::string> kWebChange = {"set",  "web",       "--cert",    "web server cert",
                                             "--ca", "corp-root", "--trusted", "update-server"};

// The dry run prints what the commit would queue, removals first, and
// changes neither the set file nor a directory.
TEST_F(CertsetSetTest, DryRunChangesNothing) {
  make_registry();
  std::vector<std::string> args = kWebChange;
  args.push_back("--dry-run");
  const Outcome text = server(args);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            std::string(kWebChangeText) + "dry run: 4 operations for web, nothing committed\n");
  // The option stands after the command here and before it in other tests, so both places are
  // covered.
  args.push_back("--json");
  const Outcome json = server(args);
  EXPECT_EQ(
      json.out,
      "{\"name\":\"web\",\"name_encoded\":\"web\",\"dry_run\":true,\"operations\":["
      "{\"action\":\"disable\",\"kind\":\"cert\",\"id\":\"device-key\",\"id_encoded\":\"device-"
      "key\","
      "\"path\":\"web/server/https/0\"},"
      "{\"action\":\"enable\",\"kind\":\"cert\",\"id\":\"web server "
      "cert\",\"id_encoded\":\"web%20server%20cert\","
      "\"path\":\"web/server/https/0\"},"
      "{\"action\":\"enable\",\"kind\":\"ca\",\"id\":\"corp-root\",\"id_encoded\":\"corp-root\","
      "\"path\":\"web/server/https/0\"},"
      "{\"action\":\"enable\",\"kind\":\"trusted\",\"id\":\"update-server\",\"id_encoded\":"
      "\"update-server\","
      "\"path\":\"web/server/https/0\"}],\"service_updated\":false}\n");
  // Client mode needs no service for a dry run.
  args.pop_back();
  // With --json taken off again the arguments equal those of the first run, so both modes must
  // print the same text.
  EXPECT_EQ(certset(args).out, text.out);
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"device-key"}));
}

TEST_F(CertsetSetTest, CommitEnablesAndDisables) {
  make_registry();
  const Outcome run = server(kWebChange);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kWebChangeText) + "updated web: 4 operations, applied directly\n");
  EXPECT_EQ(entries("web/server/https/0"),
            (Entries{"web%20server%20cert", "corp-root", "update-server"}));
  // Each id in a list is encoded and followed by a semicolon, the last one too.
  EXPECT_EQ(set_file_value("web", "cert"), "web%20server%20cert;");
  EXPECT_EQ(set_file_value("web", "trusted"), "update-server;");
  EXPECT_EQ(certset({"check"}).status, 0);
}

// --no-KIND takes a list away, "" leaves an empty one; repeats count once.
TEST_F(CertsetSetTest, NoneEmptyAndRepeats) {
  make_registry();
  // web starts with device-key and an empty trusted list. --no-trusted drops that key, --cert ""
  // keeps its key without ids and so disables device-key, and the three CA words hold corp-root
  // twice, which leaves two CAs.
  const Outcome run = server(
      {"set", "web", "--no-trusted", "--cert", "", "--ca", "corp-root,partner/ca#2,corp-root"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(set_file_value("web", "trusted"), "<absent>");
  EXPECT_EQ(set_file_value("web", "cert"), "");
  EXPECT_EQ(set_file_value("web", "ca"), "corp-root;partner%2Fca%232;");
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"corp-root", "partner%2Fca%232"}));
}

// An id that leaves one list of a set and joins another of the same set is
// disabled, then enabled again: the entry stays, and the server-mode check
// after the commit judges each id by its last op, not by every op.
TEST_F(CertsetSetTest, IdMovedBetweenListsIsJudgedByItsLastOp) {
  make_registry(kProperties, "[web]\npath=web/server/https/0\ncert=corp-root;\nuid=0\n");
  make_directory("web/server/https/0", {"corp-root"});
  const Outcome run = server({"set", "web", "--cert", "", "--ca", "corp-root"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "disable  cert  corp-root  web/server/https/0\n"
            "enable   ca    corp-root  web/server/https/0\n"
            "updated web: 2 operations, applied directly\n");
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"corp-root"}));
}

class RefusalTest : public CertsetTest, public testing::WithParamInterface<Refusal> {};

// An empty stdout shows that no operation was printed before the refusal. The directory of web is
// looked at in every case, since a command that failed halfway could already have touched it.
TEST_P(RefusalTest, NamesTheProblemAndChangesNothing) {
  make_registry();
  const Outcome run = server(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"device-key"}));
}

INSTANTIATE_TEST_SUITE_P(Certset, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

using CertsetRemovalTest = CertsetTest;

// remove forgets the set and saves; its directory and entries stay.
TEST_F(CertsetRemovalTest, RemoveLeavesTheDirectory) {
  make_registry();
  // Run without --server: remove works in client mode, unlike delete in the next test.
  const Outcome run = certset({"remove", "web"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "removed web from the registry; its certificates stay enabled and its directory "
            "stays\n");
  EXPECT_FALSE(set_file_has_group("web"));
  EXPECT_TRUE(set_file_has_group("http-client"));
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"device-key"}));
  // This run loads the file that the first remove saved, so it also needs ftp-client to have come
  // through that save.
  EXPECT_EQ(certset({"--json", "remove", "ftp-client"}).out,
            "{\"removed\":\"ftp-client\",\"removed_encoded\":\"ftp-client\"}\n");
}

TEST_F(CertsetRemovalTest, DeleteNeedsServerMode) {
  make_registry();
  // The refused attempt comes first, so that the set and its directory are still there for the run
  // in server mode.
  const Outcome client = certset({"delete", "web"});
  EXPECT_EQ(client.status, 2);
  EXPECT_EQ(client.err,
            "certset: delete: Cannot destroy cert set (code 13)\n"
            "certset: hint: delete needs --server UID: only the certificate service may delete a "
            "set\n");
  EXPECT_EQ(read_set_file(), kSets);
  EXPECT_TRUE(directory_exists("web/server/https/0"));

  const Outcome run = server({"delete", "web"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "disable  cert  device-key  web/server/https/0\n"
            "deleted web (web/server/https/0) with its directory\n");
  EXPECT_FALSE(directory_exists("web/server/https/0"));
  EXPECT_FALSE(set_file_has_group("web"));

  // The disables are expected in the order of the ca list in kSets, corp-root and then
  // partner/ca#2, so this output is compared without sorting.
  const Outcome json = server({"--json", "delete", "ftp-client"});
  EXPECT_EQ(
      json.out,
      "{\"deleted\":\"ftp-client\",\"deleted_encoded\":\"ftp-client\",\"path\":\"event/client/ftp/"
      "0\",\"operations\":["
      "{\"action\":\"disable\",\"kind\":\"ca\",\"id\":\"corp-root\",\"id_encoded\":\"corp-root\","
      "\"path\":\"event/client/ftp/0\"},{\"action\":\"disable\",\"kind\":\"ca\",\"id\":"
      "\"partner/ca#2\",\"id_encoded\":\"partner%2Fca%232\",\"path\":\"event/client/ftp/0\"}]}\n");
}

// save writes the registry as loaded: keys it does not read and groups that
// hold no set are gone.
TEST_F(CertsetRemovalTest, SaveRewritesTheSetFile) {
  // The text differs from kSets, so make_registry() makes no directories. Of the five groups
  // no-path has no path and is dropped, which leaves the three sets of kSets and extra: 4 saved.
  make_registry(kProperties, std::string(kSets) + "[no-path]\ncert=device-key;\n" +
                                 "[extra]\npath=a/b/c/0\nnote=kept?\nuid=0\n");
  const Outcome run = certset({"save"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "saved 4 sets\n");
  EXPECT_FALSE(set_file_has_group("no-path"));
  EXPECT_EQ(set_file_value("extra", "note"), "<absent>");
  // An empty list survives the rewrite as an empty value and does not turn into a missing key.
  EXPECT_EQ(set_file_value("web", "trusted"), "");
  // A second save loads what the first wrote and must count the same four sets.
  EXPECT_EQ(certset({"--json", "save"}).out, "{\"saved\":4}\n");
}

class CertsetShareTest : public CertsetTest {
 protected:
  // kSets' client event sets hold every CA; ftp-client then holds
  // corp-root alone, as a set made before partner/ca#2 was known.
  void make_ftp_lack_partner() const {
    make_registry();
    // The CA is taken out with the set command and not by editing the file, so the directory loses
    // its partner entry along with the list.
    ASSERT_EQ(server({"set", "ftp-client", "--ca", "corp-root"}).status, 0);
  }
};

TEST_F(CertsetShareTest, AddCaReportsEachClientSet) {
  make_ftp_lack_partner();
  const Outcome run = server({"add-ca", "partner/ca#2"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The heading sorts first because capitals come before small letters in byte order. web has no
  // row, as it is not a client event set.
  EXPECT_EQ(sorted_lines(run.out),
            (std::vector<std::string>{"NAME         PATH                 RESULT",
                                      "ftp-client   event/client/ftp/0   added",
                                      "http-client  event/client/http/0  already held"}));
  EXPECT_EQ(entries("event/client/ftp/0"), (Entries{"corp-root", "partner%2Fca%232"}));
  EXPECT_EQ(set_file_value("ftp-client", "ca"), "corp-root;partner%2Fca%232;");
  EXPECT_EQ(entries("web/server/https/0"), (Entries{"device-key"}));
}

// An id the properties file does not list becomes a CA for the walk.
TEST_F(CertsetShareTest, AddCaOfNewIdJson) {
  make_registry();
  // --force is given because "new ca" is not among the ids of kProperties.
  const Outcome run = server({"--json", "add-ca", "--force", "new ca"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind(
                "{\"id\":\"new "
                "ca\",\"id_encoded\":\"new%20ca\",\"action\":\"add\",\"complete\":true,\"sets\":[",
                0),
            0u);
  // The order of the sets is not fixed, so each object is looked for separately behind the prefix
  // checked above.
  for (const char *set :
       {"{\"name\":\"ftp-client\",\"name_encoded\":\"ftp-client\",\"path\":\"event/client/ftp/0\","
        "\"status\":\"changed\"}",
        "{\"name\":\"http-client\",\"name_encoded\":\"http-client\",\"path\":\"event/client/http/"
        "0\","
        "\"status\":\"changed\"}"})
    EXPECT_NE(run.out.find(set), std::string::npos) << run.out;
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"corp-root", "partner%2Fca%232", "new%20ca"}));
}

// A set whose only CA goes keeps an empty list.
TEST_F(CertsetShareTest, RemoveCaLeavesEmptyList) {
  make_ftp_lack_partner();
  // ftp-client holds corp-root alone and ends with an empty list; http-client holds both CAs and
  // keeps partner/ca#2.
  const Outcome run = server({"remove-ca", "corp-root"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sorted_lines(run.out),
            (std::vector<std::string>{"NAME         PATH                 RESULT",
                                      "ftp-client   event/client/ftp/0   removed",
                                      "http-client  event/client/http/0  removed"}));
  EXPECT_EQ(set_file_value("ftp-client", "ca"), "");
  EXPECT_EQ(entries("event/client/ftp/0"), Entries{});
  EXPECT_EQ(entries("event/client/http/0"), (Entries{"partner%2Fca%232"}));
  // remove-ca takes the id out of the sets only. The registry still knows it as a CA.
  EXPECT_EQ(certset({"kind", "corp-root"}).out, "corp-root: ca\n");
}

// The walk stops at a set whose new CA list the library refuses (it holds a
// CA the registry does not know); the report says where.
TEST_F(CertsetShareTest, WalkStopsAtARefusedSet) {
  // ghost is not in kProperties. Taking corp-root away leaves ftp-client with ghost alone, and
  // that list is refused. http-client has no corp-root to lose, so its row reads "not held" and
  // not as a failure.
  make_registry(kProperties,
                "[ftp-client]\npath=event/client/ftp/0\nca=ghost;corp-root;\nuid=0\n"
                "[http-client]\npath=event/client/http/0\nca=partner%2Fca%232;\nuid=0\n");
  const std::string before = read_set_file();
  const Outcome run = server({"remove-ca", "corp-root"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(
      sorted_lines(run.out),
      (std::vector<std::string>{"NAME         PATH                 RESULT",
                                "ftp-client   event/client/ftp/0   failed, the walk stopped here",
                                "http-client  event/client/http/0  not held"}));
  EXPECT_EQ(run.err, "certset: remove-ca: Bad cert_set configuration (code 1)\n");
  // The refused change must not reach the disk, not even as a rewrite of the same sets in another
  // form.
  EXPECT_EQ(read_set_file(), before);
}

TEST_F(CertsetShareTest, NoClientEventSets) {
  // The only set is a server set, which add-ca and remove-ca pass over. An empty walk counts as
  // complete.
  make_registry(kProperties, "[web]\npath=web/server/https/0\nuid=0\n");
  EXPECT_EQ(server({"add-ca", "corp-root"}).out, "no client event sets\n");
  EXPECT_EQ(server({"--json", "remove-ca", "corp-root"}).out,
            "{\"id\":\"corp-root\",\"id_encoded\":\"corp-root\",\"action\":\"remove\",\"complete\":"
            "true,\"sets\":[]}\n");
}

}  // namespace
}  // namespace certset_test
