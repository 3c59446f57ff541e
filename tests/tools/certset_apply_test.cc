// export and apply run as certset would be run by a configuration tool:
// the printed plan, the exit status, the set file and the set directories
// for each kind of plan; a second apply that finds nothing to do; a round
// trip of every id byte.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "as_user.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"
#include "program_argv.h"

namespace certset_test {
namespace {

using Entries = std::set<std::string>;

// Each set of the set file as one line "name path uid cert= ca= trusted=",
// the raw values as the file holds them ("-" for a key it does not have),
// sorted by name.
std::vector<std::string> set_file_lines(const std::string &path) {
  std::vector<std::string> lines;
  GKeyFile *file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar **groups = g_key_file_get_groups(file, nullptr);
  for (gchar **group = groups; *group != nullptr; ++group) {
    std::string line = *group;
    for (const char *key : {"path", "uid", "cert", "ca", "trusted"}) {
      gchar *value = g_key_file_get_value(file, *group, key, nullptr);
      line += std::string(" ") + key + "=" + (value ? value : "-");
      g_free(value);
    }
    lines.push_back(line);
  }
  g_strfreev(groups);
  g_key_file_free(file);
  std::sort(lines.begin(), lines.end());
  return lines;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The registry of kSets seen as set_file_lines() gives it.
const char kHttpLine[] =
    "http-client path=event/client/http/0 uid=0 cert=- ca=corp-root;partner%2Fca%232; trusted=-";
const char kFtpLine[] =
    "ftp-client path=event/client/ftp/0 uid=0 cert=- ca=corp-root;partner%2Fca%232; trusted=-";
const char kWebLine[] = "web path=web/server/https/0 uid=1000 cert=device-key; ca=- trusted=";

struct PlanCase {
  const char *name;
  std::vector<std::string> options;  // after 'apply'
  const char *file;
  int status;
  const char *out;                                           // the plan and what was applied
  const char *err;                                           // "" for none; @FILE@ the file's path
  std::vector<std::string> set_file;                         // "" entries: kSets as it was
  std::map<std::string, std::set<std::string>> directories;  // path -> entries
  std::vector<std::string> gone;                             // directories removed
};

// Named in test output by its name: gtest would otherwise print the case's
// bytes, padding included, which no one ever wrote.
void PrintTo(const PlanCase &plan, std::ostream *out) { *out << plan.name; }

const char kCs[] = "corp-root";
const char kPartner[] = "partner%2Fca%232";

const PlanCase kPlans[] = {
    {"Create",
     {},
     "# a new server set\n[mail]\npath=mail/server/smtp\ncert=device-key;\n",
     0,
     "create mail at mail/server/smtp/0\n"
     "  + cert device-key\n"
     "plan: 1 to create, 0 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: create mail: 1 operation, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine, "mail path=mail/server/smtp/0 uid=@UID@ cert=device-key; ca=- trusted=-",
      kWebLine},
     {{"mail/server/smtp/0", {"device-key"}}},
     {}},
    {"Update",
     {},
     "[web]\npath=web/server/https/0\nuid=1000\ncert=web%20server%20cert\n",
     0,
     "update web at web/server/https/0\n"
     "  - cert device-key\n"
     "  + cert web server cert\n"
     "plan: 0 to create, 1 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: update web: 2 operations, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine,
      "web path=web/server/https/0 uid=1000 cert=web%20server%20cert; ca=- trusted="},
     {{"web/server/https/0", {"web%20server%20cert"}}},
     {}},
    {"NoChange",
     {},
     "[web]\npath=web/server/https\ncert=device-key\ntrusted=\n[http-client]\n"
     "path=event/client/http/0\n",
     0,
     "no changes: 2 sets match\n",
     "",
     {""},
     {{"web/server/https/0", {"device-key"}}},
     {}},
    {"ListLeftOutStaysAsItIs",
     {},
     "[web]\npath=web/server/https/0\ntrusted=update-server;odd%0Aid%FF\n",
     0,
     "update web at web/server/https/0\n"
     "  + trusted update-server\n"
     "  + trusted odd\\x0aid\\xff\n"
     "plan: 0 to create, 1 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: update web: 2 operations, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine,
      "web path=web/server/https/0 uid=1000 cert=device-key; ca=- "
      "trusted=update-server;odd%0Aid%FF;"},
     {{"web/server/https/0", {"device-key", "update-server", "odd%0Aid%FF"}}},
     {}},
    {"EmptyListEmptiesIt",
     {},
     "[web]\npath=web/server/https/0\ncert=\nca=\n",
     0,
     "update web at web/server/https/0\n"
     "  - cert device-key\n"
     "  + ca (an empty list)\n"
     "plan: 0 to create, 1 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: update web: 1 operation, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine, "web path=web/server/https/0 uid=1000 cert= ca= trusted="},
     {{"web/server/https/0", {}}},
     {}},
    {"PruneRemovesTheSetsLeftOut",
     {"--prune"},
     "[web]\npath=web/server/https/0\n",
     0,
     "remove ftp-client at event/client/ftp/0\n"
     "  - ca corp-root\n"
     "  - ca partner/ca#2\n"
     "remove http-client at event/client/http/0\n"
     "  - ca corp-root\n"
     "  - ca partner/ca#2\n"
     "plan: 0 to create, 0 to update, 0 to replace, 2 to remove, 1 unchanged\n"
     "applied: remove ftp-client: 2 operations, applied directly\n"
     "applied: remove http-client: 2 operations, applied directly\n"
     "applied 2 sets\n",
     "",
     {kWebLine},
     {{"web/server/https/0", {"device-key"}}},
     {"event/client/ftp/0", "event/client/http/0"}},
    {"ReplaceMovesTheSet",
     {"--replace"},
     "[web]\npath=web/server/http\ncert=device-key\n",
     0,
     "replace web at web/server/https/0 with web/server/http/0\n"
     "  - cert device-key\n"
     "  + cert device-key\n"
     "plan: 0 to create, 0 to update, 1 to replace, 0 to remove, 0 unchanged\n"
     "applied: replace web: 2 operations, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine, "web path=web/server/http/0 uid=@UID@ cert=device-key; ca=- trusted=-"},
     {{"web/server/http/0", {"device-key"}}},
     {"web/server/https/0"}},
    {"PathChangeRefused",
     {},
     "[web]\npath=web/server/http\n",
     2,
     "",
     "certset: apply: @FILE@:2: web: the file's path web/server/http is not the set's path "
     "web/server/https/0 (--replace removes the set and makes it again) (code 13)\n"
     "certset: hint: the file is refused whole: nothing was changed\n",
     {""},
     {{"web/server/https/0", {"device-key"}}},
     {}},
    {"OwnerChangeRefused",
     {},
     "[web]\npath=web/server/https/0\nuid=1001\n",
     2,
     "",
     "certset: apply: @FILE@:3: web: the file's owner is uid 1001, the set's uid 1000 (--replace "
     "removes the set and makes it again) (code 13)\n"
     "certset: hint: the file is refused whole: nothing was changed\n",
     {""},
     {},
     {}},
    {"UnknownIdRefusesTheWholeFile",
     {},
     "[mail]\npath=mail/server/smtp\ncert=device-key\n\n[web]\npath=web/server/https/0\n"
     "cert=device-key;nope\ntrusted=corp-root\n",
     2,
     "",
     "certset: apply: @FILE@:7: web: 'nope' is not a known cert id (code 13)\n"
     "certset: apply: @FILE@:8: web: 'corp-root' is not a known trusted id (code 13)\n"
     "certset: hint: the file is refused whole: nothing was changed\n",
     {""},
     {},
     {"mail/server/smtp/0"}},
    {"BadLineRefusesTheWholeFile",
     {},
     "[mail]\npath=mail/server/smtp\n[web]\npath=web/server/https/0\ncert device-key\n",
     2,
     "",
     "certset: apply: @FILE@:5: neither a [group] nor key=value: 'cert device-key' (code 13)\n"
     "certset: hint: the file is refused whole: nothing was changed\n",
     {""},
     {},
     {"mail/server/smtp/0"}},
    {"IdsThatAreNotUtf8",
     {},
     "[caf%C3%A9]\npath=web/server/odd\ntrusted=odd%0Aid%FF\n",
     0,
     "create caf\u00e9 at web/server/odd/0\n"
     "  + trusted odd\\x0aid\\xff\n"
     "plan: 1 to create, 0 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: create caf\u00e9: 1 operation, applied directly\n"
     "applied 1 set\n",
     "",
     {"caf\u00e9 path=web/server/odd/0 uid=@UID@ cert=- ca=- trusted=odd%0Aid%FF;", kFtpLine,
      kHttpLine, kWebLine},
     {{"web/server/odd/0", {"odd%0Aid%FF"}}},
     {}},
    {"NewSetThatCannotBeMadeRefusesTheWholeFile",
     {},
     "[mail]\npath=mail/server/smtp\n[caf%E9]\npath=web/server/odd%E9\n",
     2,
     "",
     "certset: apply: @FILE@:3: caf\\xe9: a new set's name must be UTF-8 (code 13)\n"
     "certset: apply: @FILE@:4: caf\\xe9: 'odd\\xe9' cannot name a new set's directory (A-Z, "
     "a-z, 0-9, '.', '_' and '-' only, 255 bytes at most) (code 13)\n"
     "certset: hint: the file is refused whole: nothing was changed\n",
     {""},
     {},
     {"mail/server/smtp/0"}},
    {"ClientEventSetGetsEveryCa",
     {},
     "[mail-client]\npath=event/client/smtp\n",
     0,
     "create mail-client at event/client/smtp/0\n"
     "  + ca corp-root\n"
     "  + ca partner/ca#2\n"
     "plan: 1 to create, 0 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: create mail-client: 2 operations, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, kHttpLine,
      "mail-client path=event/client/smtp/0 uid=@UID@ cert=- ca=corp-root;partner%2Fca%232; "
      "trusted=-",
      kWebLine},
     {{"event/client/smtp/0", {kCs, kPartner}}},
     {}},
    {"ClientEventSetWithItsOwnCaList",
     {},
     "[http-client]\npath=event/client/http/0\nall-ca=false\nca=corp-root\n",
     0,
     "update http-client at event/client/http/0\n"
     "  - ca partner/ca#2\n"
     "plan: 0 to create, 1 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "applied: update http-client: 1 operation, applied directly\n"
     "applied 1 set\n",
     "",
     {kFtpLine, "http-client path=event/client/http/0 uid=0 cert=- ca=corp-root; trusted=-",
      kWebLine},
     {{"event/client/http/0", {kCs}}},
     {}},
    {"DryRunChangesNothing",
     {"--dry-run"},
     "[web]\npath=web/server/https/0\ncert=\n",
     1,
     "update web at web/server/https/0\n"
     "  - cert device-key\n"
     "plan: 0 to create, 1 to update, 0 to replace, 0 to remove, 0 unchanged\n"
     "dry run: nothing committed\n",
     "",
     {""},
     {{"web/server/https/0", {"device-key"}}},
     {}},
};

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ApplyPlanTest : public CertsetTest, public testing::WithParamInterface<PlanCase> {};

TEST_P(ApplyPlanTest, PrintsThePlanAndLeavesTheRegistryAsTheFileSays) {
  const PlanCase &c = GetParam();
  make_registry();
  const std::string before = read_set_file();
  const ino_t before_inode = inode_of(set_file_path());
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file, c.file);
  std::vector<std::string> args = {"apply"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(file);
  const Outcome run = server(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, replaced(c.err, "@FILE@", file));
  if (c.set_file == std::vector<std::string>{""}) {
    EXPECT_EQ(read_set_file(), before);
    EXPECT_EQ(inode_of(set_file_path()), before_inode) << "the set file was rewritten";
  } else {
    std::vector<std::string> expected;
    for (const std::string &line : c.set_file)
      expected.push_back(replaced(line, "@UID@", std::to_string(getuid())));
    EXPECT_EQ(set_file_lines(set_file_path()), expected);
  }
  for (const auto &[path, names] : c.directories) EXPECT_EQ(entries(path), names) << path;
  for (const std::string &path : c.gone) EXPECT_FALSE(directory_exists(path)) << path;
  // Whatever the plan did, the registry now matches the file.
  if (c.status != 2 && c.options != std::vector<std::string>{"--dry-run"}) {
    args.insert(args.begin() + 1, "--dry-run");
    const Outcome again = server(args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Certset, ApplyPlanTest, testing::ValuesIn(kPlans),
                         [](const auto &info) { return std::string(info.param.name); });

// The second run of the same file finds nothing to do: no commit, no
// rewrite of the set file, no record in the audit log.
TEST_F(CertsetTest, ApplyTwiceTheSecondChangesNothing) {
  make_registry();
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file,
                              "[mail]\npath=mail/server/smtp\ncert=device-key\n"
                              "[web]\npath=web/server/https/0\ncert=\n");
  const Outcome first = server({"apply", file});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string set_file = read_set_file();
  const ino_t inode = inode_of(set_file_path());
  const std::string log = testing_support::read_file(base() + "/audit.log");
  const Outcome second = server({"apply", file});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "no changes: 2 sets match\n");
  EXPECT_EQ(read_set_file(), set_file);
  EXPECT_EQ(inode_of(set_file_path()), inode);
  EXPECT_EQ(testing_support::read_file(base() + "/audit.log"), log);
  const Outcome json = server({"--json", "apply", file});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"changed\":false"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"sets\":[]"), std::string::npos) << json.out;
}

// Every applied set is one record: command apply, the set, and the file's
// SHA-256.
TEST_F(CertsetTest, ApplyRecordsEachSetWithTheFilesChecksum) {
  make_registry();
  const std::string text = "[mail]\npath=mail/server/smtp\n[web]\npath=web/server/https/0\ncert=\n";
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file, text);
  ASSERT_EQ(server({"apply", file}).status, 0);
  gchar *sha = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), text.size());
  const std::string log = testing_support::read_file(base() + "/audit.log");
  size_t records = 0;
  for (const char *set : {"mail", "web"}) {
    const std::string needle = std::string("\"command\":\"apply\",\"args\":");
    size_t at = log.find("\"set\":\"" + std::string(set) + "\"");
    ASSERT_NE(at, std::string::npos) << set << "\n" << log;
    const size_t start = log.rfind('\n', at) + 1;
    const std::string line = log.substr(start, log.find('\n', at) - start);
    EXPECT_NE(line.find(needle), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("\"file_sha256\":\"") + sha + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"result\":\"done\""), std::string::npos) << line;
    ++records;
  }
  EXPECT_EQ(records, 2u);
  g_free(sha);
}

// Ids with every byte from 1 to 255, exported and applied to an empty
// registry with the same properties: the same sets come back, and applying
// the export where it came from changes nothing.
TEST_F(CertsetTest, ExportApplyRoundTripsEveryIdByte) {
  std::string properties;
  std::string certs;
  std::string trusted;
  for (int byte = 1; byte < 256; ++byte) {
    char encoded[8];
    g_snprintf(encoded, sizeof encoded, "id%%%02X", byte);
    properties += std::string("[") + encoded + "]\ntype=" + (byte % 2 ? "cert" : "trusted") + "\n";
    (byte % 2 ? certs : trusted) += std::string(encoded) + ",";
  }
  certs.pop_back();
  trusted.pop_back();
  make_registry(properties, "");
  ASSERT_EQ(server({"create", "all", "web", "server", "https"}).status, 0);
  const Outcome set = server({"--encoded", "set", "all", "--cert", certs, "--trusted", trusted});
  ASSERT_EQ(set.status, 0) << set.err;
  const Outcome exported = server({"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file, exported.out);
  const Outcome same = server({"apply", file});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "no changes: 1 set matches\n");

  const std::vector<std::string> original = set_file_lines(set_file_path());
  testing_support::write_file(set_file_path(), testing_support::kSetFileWithoutSets);
  const Outcome made = server({"apply", file});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(set_file_lines(set_file_path()), original);
  const Outcome again = server({"export"});
  EXPECT_EQ(again.out.substr(again.out.find("\n[")), exported.out.substr(exported.out.find("\n[")));
}

// The complete file of APPLY in certset(1) applies as it says to a registry
// of the example properties file, and a second run finds nothing to do.
TEST_F(CertsetTest, ManPageExampleFileApplies) {
#ifdef CERTSET_MAN_PAGE
  const std::string page = testing_support::read_file(CERTSET_MAN_PAGE);
  const size_t section = page.find(".SH \"APPLY\"\n");
  ASSERT_NE(section, std::string::npos);
  const size_t start = page.find(".nf\n.RS\n", section);
  const size_t end = page.find(".RE\n.fi\n", start);
  ASSERT_NE(start, std::string::npos);
  std::string example;
  std::istringstream lines(page.substr(start + 8, end - start - 8));
  for (std::string line; std::getline(lines, line);) {
    line =
        replaced(replaced(line.substr(line.rfind("\\&", 0) == 0 ? 2 : 0), "\\-", "-"), "\\e", "\\");
    example += line + "\n";
  }
  EXPECT_NE(example.find("[web-server]\npath=web/server/https\n"), std::string::npos) << example;
  // The example's owner is root; a run as another user makes the sets its own.
  example = replaced(example, "\nuid=0\n", "\nuid=" + std::to_string(getuid()) + "\n");
  make_registry(testing_support::read_file(EXAMPLE_PROPERTIES), "");
  const std::string file = base() + "/example.conf";
  testing_support::write_file(file, example);
  const Outcome first = server({"apply", file});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("applied 4 sets\n"), std::string::npos) << first.out;
  EXPECT_EQ(server({"apply", "--dry-run", file}).status, 0);
#else
  GTEST_SKIP() << "no man page in this build";
#endif
}

// Through the certificate service: each set one request, and a set the
// file leaves out is removed from the registry only (its directory stays).
TEST_F(CertsetClientTest, ApplyCommitsThroughTheService) {
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file,
                              "[web]\npath=web/server/https/0\ncert=web%20server%20cert\n"
                              "[http-client]\npath=event/client/http/0\n"
                              "[mail]\npath=mail/server/smtp\ntrusted=update-server\n");
  const Outcome run = certset({"apply", "--prune", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has_line(run.out,
                       "applied: create mail: 1 operation, applied by the certificate "
                       "service"))
      << run.out;
  EXPECT_TRUE(has_line(run.out, "applied: remove ftp-client: no operations")) << run.out;
  EXPECT_EQ(entries("web/server/https/0"), Entries{"web%20server%20cert"});
  EXPECT_EQ(entries("mail/server/smtp/0"), Entries{"update-server"});
  EXPECT_TRUE(directory_exists("event/client/ftp/0"));
  EXPECT_FALSE(set_file_has_group("ftp-client"));
  const Outcome again = certset({"apply", "--prune", file});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "no changes: 3 sets match\n");
}

// The JSON of a plan: every name, path and id also in its encoded form.
TEST_F(CertsetTest, ApplyJsonGivesEachSetWithEncodedForms) {
  make_registry();
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file, "[web]\npath=web/server/https/0\ntrusted=odd%0Aid%FF\n");
  const Outcome dry = server({"--json", "apply", "--dry-run", file});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_NE(dry.out.find("\"dry_run\":true,\"changed\":true,\"complete\":true,\"unchanged\":0,"
                         "\"sets\":[{\"action\":\"update\",\"name\":\"web\",\"name_encoded\":"
                         "\"web\",\"path\":\"web/server/https/0\",\"path_encoded\":\"web%2F"
                         "server%2Fhttps%2F0\""),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\"trusted\":[\"odd\\nid\\u00ff\"],\"trusted_encoded\":"
                         "[\"odd%0Aid%FF\"]},\"removed\":"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\"status\":\"planned\""), std::string::npos) << dry.out;
  const Outcome run = server({"--json", "apply", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"dry_run\":false,\"changed\":true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"status\":\"applied\",\"operations\":1,\"service_updated\":false"),
            std::string::npos)
      << run.out;
}

// export names the sets asked for, or says which one does not exist; a
// client event set that lacks a CA is written with its own ca list.
TEST_F(CertsetTest, ExportOfNamedSetsAndOfAClientSetThatLacksACa) {
  make_registry();
  ASSERT_EQ(server({"set", "ftp-client", "--ca", "corp-root"}).status, 0);
  const Outcome named = server({"export", "ftp-client", "web"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out.rfind("# certificate sets: desired state written by certset export ", 0), 0u);
  EXPECT_NE(named.out.find("\n\n[ftp-client]\npath=event/client/ftp/0\nuid=0\nall-ca=false\n"
                           "ca=corp-root;\n\n[web]\npath=web/server/https/0\nuid=1000\n"
                           "cert=device-key;\ntrusted=\n"),
            std::string::npos)
      << named.out;
  EXPECT_EQ(named.out.find("[http-client]"), std::string::npos);
  const Outcome all = server({"export"});
  EXPECT_NE(all.out.find("[http-client]\npath=event/client/http/0\nuid=0\nall-ca=true\n"),
            std::string::npos)
      << all.out;
  const Outcome missing = server({"export", "web", "nope"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "certset: export: no certificate set named 'nope' (code 13)\n");
  const Outcome encoded = server({"--encoded", "export", "ftp%2Dclient"});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_NE(encoded.out.find("[ftp-client]"), std::string::npos);
}

// A set part way that cannot be made: apply names it and exits 2, the sets
// before it stay committed, the ones after it are untouched; once the
// cause is gone the same file finishes the work.
TEST_F(CertsetTest, ApplyStoppedPartWayIsFinishedByTheNextRun) {
  make_registry();
  const std::string file = base() + "/state.conf";
  testing_support::write_file(file,
                              "[a-first]\npath=app/server/one\ncert=device-key\n"
                              "[b-blocked]\npath=mail/server/smtp\ncert=device-key\n"
                              "[web]\npath=web/server/https/0\ncert=\n");
  // A file where the directory of b-blocked's function should be.
  testing_support::write_file(cert_root() + "mail", "");
  const Outcome first = server({"apply", file});
  EXPECT_EQ(first.status, 2);
  EXPECT_TRUE(has_line(first.out, "applied: create a-first: 1 operation, applied directly"))
      << first.out;
  EXPECT_EQ(first.err.rfind("certset: apply: b-blocked: create: ", 0), 0u) << first.err;
  EXPECT_NE(first.err.find("certset: hint: the sets before b-blocked are committed and the rest "
                           "untouched"),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(set_file_has_group("a-first"));
  EXPECT_FALSE(set_file_has_group("b-blocked"));
  EXPECT_EQ(set_file_value("web", "cert"), "device-key;");
  const Outcome json = server({"--json", "apply", "--dry-run", file});
  EXPECT_EQ(json.status, 1);

  ASSERT_EQ(unlink((cert_root() + "mail").c_str()), 0);
  const Outcome second = server({"apply", file});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("a-first"), std::string::npos) << second.out;
  EXPECT_EQ(entries("mail/server/smtp/0"), Entries{"device-key"});
  EXPECT_EQ(entries("web/server/https/0"), Entries{});
  EXPECT_EQ(server({"apply", "--dry-run", file}).status, 0);
}

// Standard input is a file like any other; a file that cannot be read is
// trouble, with nothing changed.
TEST_F(CertsetTest, ApplyReadsStandardInputAndRefusesWhatIsNoFile) {
  make_registry();
  const std::string before = read_set_file();
  const Outcome directory = server({"apply", base()});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err,
            "certset: apply: '" + base() + "' is no file to read a desired state from (code 1)\n");
  const Outcome missing = server({"apply", base() + "/nope.conf"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open '" + base() + "/nope.conf': No such file or directory"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(read_set_file(), before);

  const std::string file = base() + "/state.conf";
  testing_support::write_file(file, "[web]\npath=web/server/https/0\nnonsense\n");
  // certset's words (with a cross build's emulator in front), then the
  // file on its standard input.
  const std::string uid = std::to_string(getuid());
  testing_support::ProgramArgv certset_argv(CERTSET_PATH,
                                            {"--root", base().c_str(), "--server", uid.c_str()});
  std::string line = "exec";
  for (char **word = certset_argv.get(); *word != nullptr; ++word) {
    gchar *quoted = g_shell_quote(*word);
    line += std::string(" ") + quoted;
    g_free(quoted);
  }
  gchar *quoted_file = g_shell_quote(file.c_str());
  line += std::string(" apply - < ") + quoted_file;
  g_free(quoted_file);
  const char *argv[] = {"sh", "-c", line.c_str(), nullptr};
  gchar *err = nullptr;
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, &err, &status, nullptr));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  EXPECT_EQ(std::string(err),
            "certset: apply: (standard input):3: neither a [group] nor key=value: 'nonsense' "
            "(code 13)\ncertset: hint: the file is refused whole: nothing was changed\n");
  g_free(err);
  EXPECT_EQ(read_set_file(), before);
}

// A set owner applies a file of its own sets: each change goes to the
// service, which makes it for that owner; --prune takes out only the
// owner's own sets, and the second run changes nothing.
TEST_F(CertsetTest, SetOwnerAppliesThroughTheService) {
  if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as other users";
  const std::string unreachable = certset_unreachable();
  if (!unreachable.empty()) GTEST_SKIP() << "certset cannot run as another user: " << unreachable;
#ifndef CERTSVC_PATH
  GTEST_SKIP() << "certsvc is not built";
#else
  constexpr gid_t kOwners = 4331;
  const User owner{1260, kOwners};
  ASSERT_EQ(chmod(base().c_str(), 0755), 0);
  const Outcome init = certset({"init", "--properties", EXAMPLE_PROPERTIES},
                               {{"VEVARODEROV_GID_CERT", std::to_string(kOwners)}});
  ASSERT_EQ(init.status, 0) << init.err;
  testing_support::CertsvcProcess service(CERTSVC_PATH);
  testing_support::CertsvcProcess::Options options;
  options.args = {"--socket-group", std::to_string(kOwners)};
  ASSERT_TRUE(service.start(options));
  ASSERT_TRUE(service.wait_until_listening(base() + "/certsvc.sock"));
  ASSERT_EQ(server({"create", "roots-own", "web", "server", "https"}).status, 0);
  auto as_owner = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", base()});
    return run_certset(args, {}, &owner);
  };
  ASSERT_EQ(as_owner({"create", "old", "app", "client", "old"}).status, 0);

  const std::string file = base() + "/owner.conf";
  testing_support::write_file(file, "[mine]\npath=app/client/api\ncert=device-key\n");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const Outcome run = as_owner({"apply", "--prune", file});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "remove old at app/client/old/0\n"
            "create mine at app/client/api/0\n"
            "  + cert device-key\n"
            "plan: 1 to create, 0 to update, 0 to replace, 1 to remove, 0 unchanged\n"
            "applied: remove old: no operations\n"
            "applied: create mine: 1 operation, applied by the certificate service\n"
            "applied 2 sets\n");
  EXPECT_EQ(entries("app/client/api/0"), Entries{"device-key"});
  EXPECT_NE(certset({"--json", "show", "mine"}).out.find("\"uid\":1260,"), std::string::npos);
  EXPECT_TRUE(set_file_has_group("roots-own"));
  EXPECT_FALSE(set_file_has_group("old"));
  const Outcome again = as_owner({"apply", "--prune", file});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "no changes: 1 set matches\n");
  service.stop(SIGTERM);
#endif
}

}  // namespace
}  // namespace certset_test
