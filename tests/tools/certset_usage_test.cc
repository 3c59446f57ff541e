// Help, version and usage errors: a usage error is exit status 2 with one
// clear line and a pointer to the help, and leaves the set file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

const char *const kCommands[] = {"init",   "list",   "show",   "certs", "kind",   "create",
                                 "set",    "remove", "delete", "save",  "add-ca", "remove-ca",
                                 "in-use", "check",  "repair", "help"};

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  const char *err;
};

const UsageCase kUsageErrors[] = {
    {"NoCommand", {}, "certset: no command given (code 13)\nTry 'certset --help'.\n"},
    {"UnknownCommand",
     {"frob"},
     "certset: unknown command 'frob' (code 13)\nTry 'certset --help'.\n"},
    {"UnknownOption",
     {"--frob", "list"},
     "certset: unknown option '--frob' (code 13)\nTry 'certset --help'.\n"},
    {"ShortOption",
     {"list", "-x"},
     "certset: list: unknown option '-x' (code 13)\nTry 'certset help list'.\n"},
    {"CommandOptionBeforeCommand",
     {"--cert", "x", "set", "web"},
     "certset: unknown option '--cert' (code 13)\nTry 'certset --help'.\n"},
    {"OptionOfAnotherCommand",
     {"list", "--dry-run"},
     "certset: list: unknown option '--dry-run' (code 13)\nTry 'certset help list'.\n"},
    {"ExtraArgument",
     {"show", "web", "extra"},
     "certset: show: unexpected argument 'extra' (code 13)\nTry 'certset help show'.\n"},
    {"MissingArgument",
     {"create", "mail", "event"},
     "certset: create: missing argument (create takes NAME FUNCTION ACTOR SERVICE) (code 13)\n"
     "Try 'certset help create'.\n"},
    {"MissingOptionValue",
     {"set", "web", "--cert"},
     "certset: set: option '--cert' needs IDS (code 13)\nTry 'certset help set'.\n"},
    {"FlagWithValue",
     {"list", "--json=yes"},
     "certset: list: option '--json' takes no value (code 13)\nTry 'certset help list'.\n"},
    {"OptionGivenTwice",
     {"set", "web", "--cert", "device-key", "--cert=device-key"},
     "certset: set: option '--cert' given twice (code 13)\nTry 'certset help set'.\n"},
    {"BadServerUid",
     {"--server", "-1", "list"},
     "certset: option '--server' needs a uid, not '-1' (code 13)\nTry 'certset --help'.\n"},
    {"MainloopWithServer",
     {"--mainloop", "list", "--server", "0"},
     "certset: list: --mainloop is for client mode and cannot go with --server (code 13)\n"
     "Try 'certset help list'.\n"},
    {"NothingToSet",
     {"set", "web"},
     "certset: set: nothing to change: give --cert, --ca, --trusted or --no-KIND (code 13)\n"
     "Try 'certset help set'.\n"},
    {"ListAndNoList",
     {"set", "web", "--ca", "corp-root", "--no-ca"},
     "certset: set: --ca and --no-ca exclude each other (code 13)\nTry 'certset help set'.\n"},
    {"EmptyIdInList",
     {"set", "web", "--cert", "device-key,,x"},
     "certset: set: --cert: empty id in 'device-key,,x' (code 13)\nTry 'certset help set'.\n"},
    {"BadEscapeInList",
     {"set", "web", "--trusted", "a\\b"},
     "certset: set: --trusted: '\\' must be followed by ',' or '\\' in 'a\\b' (code 13)\n"
     "Try 'certset help set'.\n"},
    {"EmptyId",
     {"add-ca", ""},
     "certset: add-ca: the id must not be empty (code 13)\nTry 'certset help add-ca'.\n"},
    {"HelpOfUnknownCommand",
     {"help", "frob"},
     "certset: help: unknown command 'frob' (code 13)\n"
     "Commands: init list show certs kind create set remove delete save add-ca remove-ca in-use "
     "check repair history help\n"},
};

class UsageErrorTest : public CertsetTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithOneLineAndChangesNothing) {
  make_registry();
  const std::string before = read_set_file();
  const Outcome run = certset(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(read_set_file(), before);
}

INSTANTIATE_TEST_SUITE_P(Certset, UsageErrorTest, testing::ValuesIn(kUsageErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CertsetHelp, ToolHelpNamesEveryCommandAndExitStatus) {
  const Outcome run = run_certset({"--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Usage: certset [OPTION]... COMMAND [ARG]...\n", 0), 0u);
  for (const char *command : kCommands)
    EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  EXPECT_NE(run.out.find("\n  3  registry busy"), std::string::npos);
  EXPECT_NE(run.out.find("\n  VEVARODEROV_LOCK_TIMEOUT_MS\n"), std::string::npos);
  EXPECT_EQ(run_certset({"-h"}).out, run.out);
  EXPECT_EQ(run_certset({"help"}).out, run.out);
}

class CommandHelpTest : public testing::TestWithParam<const char *> {};

// The three ways to ask give the same text: the synopsis, the description
// and at least one example.
TEST_P(CommandHelpTest, SameTextEveryWayWithExamples) {
  const std::string command = GetParam();
  const Outcome help = run_certset({"help", command});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: certset [OPTION]... " + command, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("\nExamples:\n  certset "), std::string::npos) << help.out;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{command, "--help"}, {"--json", command, "-h"}}) {
    const Outcome other = run_certset(args);
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, help.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Certset, CommandHelpTest, testing::ValuesIn(kCommands),
                         [](const auto &info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(CertsetHelp, ManPageHasEveryCommand) {
#ifdef CERTSET_MAN_PAGE
  const std::string page = testing_support::read_file(CERTSET_MAN_PAGE);
  ASSERT_EQ(page.rfind(".TH CERTSET 1 ", 0), 0u);
  for (std::string command : kCommands) {
    for (size_t at = command.find('-'); at != std::string::npos; at = command.find('-', at + 2))
      command.replace(at, 1, "\\-");
    EXPECT_NE(page.find(".SS \"" + command + " "), std::string::npos) << command;
  }
  EXPECT_NE(page.find(".SS \"set NAME [\\-\\-cert IDS]"), std::string::npos);
#else
  GTEST_SKIP() << "no man page in this build";
#endif
}

TEST(CertsetHelp, Version) {
  const Outcome run = run_certset({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "certset " CERTSET_VERSION "\n");
}

}  // namespace
}  // namespace certset_test
