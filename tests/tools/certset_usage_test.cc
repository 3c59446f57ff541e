// Help, version and usage errors: a usage error is exit status 2 with one
// clear line and a pointer to the help, and leaves the set file as it was.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "certset_fixture.h"
#include "host_fixture.h"
#include "readme_commands.h"

namespace certset_test {
namespace {

// Three tests draw on this list: the tool help must have a line for each name, the man page a
// section, and CommandHelpTest runs once per entry. A name added here therefore has to be known to
// the help and the man page as well.
const char *const kCommands[] = {"init",   "list",   "show",   "certs",  "kind",   "create",
                                 "set",    "remove", "delete", "save",   "add-ca", "remove-ca",
                                 "in-use", "check",  "repair", "export", "apply",  "help"};

// One wrong command line. The name becomes the last part of the gtest name, so it must be unique
// in the table and hold only letters, digits or underscores.
struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  // The whole of standard error, with its final newline, as it is compared for equality.
  const char *err;
};

// The pointer in the last line depends on how far parsing got: an error met before a command is
// known points to 'certset --help', a later one to 'certset help COMMAND'. An unknown help topic
// lists the commands instead. A suggestion needs a single candidate: 'rep' begins just 'repair',
// while 're' begins 'remove', 'remove-ca' and 'repair' and so gets none.
const UsageCase kUsageErrors[] = {
    {"NoCommand", {}, "certset: no command given\nTry 'certset --help'.\n"},
    {"UnknownCommand", {"frob"}, "certset: unknown command 'frob'\nTry 'certset --help'.\n"},
    {"NearCommand",
     {"lst"},
     "certset: unknown command 'lst'; did you mean 'list'?\nTry 'certset --help'.\n"},
    {"SwappedLetters",
     {"sohw", "web"},
     "certset: unknown command 'sohw'; did you mean 'show'?\nTry 'certset --help'.\n"},
    {"CommandBegun",
     {"rep"},
     "certset: unknown command 'rep'; did you mean 'repair'?\nTry 'certset --help'.\n"},
    {"BegunAmbiguously", {"re"}, "certset: unknown command 're'\nTry 'certset --help'.\n"},
    {"NearOption",
     {"--jsn", "list"},
     "certset: unknown option '--jsn'; did you mean '--json'?\nTry 'certset --help'.\n"},
    {"NearOptionOfTheCommand",
     {"set", "web", "--dryrun"},
     "certset: set: unknown option '--dryrun'; did you mean '--dry-run'?\n"
     "Try 'certset help set'.\n"},
    {"NearHelpTopic",
     {"help", "chek"},
     "certset: help: unknown command 'chek'; did you mean 'check'?\n"
     "Commands: init list show certs kind create set remove delete save add-ca remove-ca in-use "
     "check repair history export apply help\n"},
    {"ActorOutsideTheList",
     {"create", "mail", "event", "clnt", "smtp"},
     "certset: create: the actor must be client or server, not 'clnt'\n"
     "Try 'certset help create'.\n"},
    {"WithdrawnGroup",
     {"init", "--group", "no-such-group-here"},
     "certset: init: --group is withdrawn: a set file that a group may write lets its members "
     "change each other's sets; make the registry as root and serve set owners with 'certsvc "
     "--socket-group GROUP'\nTry 'certset help init'.\n"},
    {"EncodedIdThatDoesNotDecode",
     {"--encoded", "kind", "bad%zz"},
     "certset: kind: 'bad%zz' is no encoded ID\nTry 'certset help kind'.\n"},
    {"EncodedListThatDoesNotDecode",
     {"--encoded", "set", "web", "--cert", "device-key,%0"},
     "certset: set: 'device-key,%0' is no list of encoded ids\nTry 'certset help set'.\n"},
    {"UnknownOption",
     {"--frob", "list"},
     "certset: unknown option '--frob'\nTry 'certset --help'.\n"},
    {"ShortOption",
     {"list", "-x"},
     "certset: list: unknown option '-x'\nTry 'certset help list'.\n"},
    {"CommandOptionBeforeCommand",
     {"--cert", "x", "set", "web"},
     "certset: unknown option '--cert'\nTry 'certset --help'.\n"},
    {"OptionOfAnotherCommand",
     {"list", "--dry-run"},
     "certset: list: unknown option '--dry-run'\nTry 'certset help list'.\n"},
    {"ExtraArgument",
     {"show", "web", "extra"},
     "certset: show: unexpected argument 'extra'\nTry 'certset help show'.\n"},
    {"MissingArgument",
     {"create", "mail", "event"},
     "certset: create: missing argument (create takes NAME FUNCTION ACTOR SERVICE)\n"
     "Try 'certset help create'.\n"},
    {"MissingOptionValue",
     {"set", "web", "--cert"},
     "certset: set: option '--cert' needs IDS\nTry 'certset help set'.\n"},
    {"FlagWithValue",
     {"list", "--json=yes"},
     "certset: list: option '--json' takes no value\nTry 'certset help list'.\n"},
    {"OptionGivenTwice",
     {"set", "web", "--cert", "device-key", "--cert=device-key"},
     "certset: set: option '--cert' given twice\nTry 'certset help set'.\n"},
    {"BadServerUid",
     {"--server", "-1", "list"},
     "certset: option '--server' needs a uid, not '-1'\nTry 'certset --help'.\n"},
    {"MainloopWithServer",
     {"--mainloop", "list", "--server", "0"},
     "certset: list: --mainloop is for client mode and cannot go with --server\n"
     "Try 'certset help list'.\n"},
    {"NothingToSet",
     {"set", "web"},
     "certset: set: nothing to change: give --cert, --ca, --trusted or --no-KIND\n"
     "Try 'certset help set'.\n"},
    {"ListAndNoList",
     {"set", "web", "--ca", "corp-root", "--no-ca"},
     "certset: set: --ca and --no-ca exclude each other\nTry 'certset help set'.\n"},
    {"EmptyIdInList",
     {"set", "web", "--cert", "device-key,,x"},
     "certset: set: --cert: empty id in 'device-key,,x'\nTry 'certset help set'.\n"},
    {"BadEscapeInList",
     {"set", "web", "--trusted", "a\\b"},
     "certset: set: --trusted: '\\' must be followed by ',' or '\\' in 'a\\b'\n"
     "Try 'certset help set'.\n"},
    {"EmptyId",
     {"add-ca", ""},
     "certset: add-ca: the id must not be empty\nTry 'certset help add-ca'.\n"},
    {"HelpOfUnknownCommand",
     {"help", "frob"},
     "certset: help: unknown command 'frob'\n"
     "Commands: init list show certs kind create set remove delete save add-ca remove-ca in-use "
     "check repair history export apply help\n"},
};

// Joins the registry fixture to the table, so that each row runs as a test of its own with its own
// setup.
class UsageErrorTest : public CertsetTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithOneLineAndChangesNothing) {
  // The registry has to exist before the snapshot is taken: making it writes the set file, and the
  // rows that name the set web should fail for their usage error and not for want of a registry.
  make_registry();
  const std::string before = read_set_file();
  const Outcome run = certset(GetParam().args);
  EXPECT_EQ(run.status, 2);
  // A script that reads the output must not take an error for data, so the message goes to
  // standard error alone.
  EXPECT_EQ(run.out, "");
  // Equality rather than a search, so that an extra warning or a second message fails the test
  // too.
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(read_set_file(), before);
}

// Names each test after its row, as in '.../NoCommand', where gtest would otherwise number them
// and a failure would have to be counted out in the table.
INSTANTIATE_TEST_SUITE_P(Certset, UsageErrorTest, testing::ValuesIn(kUsageErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CertsetHelp, ToolHelpNamesEveryCommandAndExitStatus) {
  const Outcome run = run_certset({"--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind with position 0 can match at the very start alone, which makes it a prefix test.
  EXPECT_EQ(run.out.rfind("Usage: certset [OPTION]... COMMAND [ARG]...\n", 0), 0u);
  // The newline and two spaces in front and the space behind make this match a whole term: the
  // line of 'remove-ca' cannot stand in for a lost 'remove'.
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
  // The second form puts --json before the command: a request for help wins over it and still
  // prints plain text, not JSON.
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
                           // gtest allows no '-' in a test name, so 'add-ca' becomes 'addca' and
                           // 'in-use' becomes 'inuse'. Two commands that differ just in dashes
                           // would clash here.
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(CertsetHelp, ManPageHasEveryCommand) {
#ifdef CERTSET_MAN_PAGE
  const std::string page = testing_support::read_file(CERTSET_MAN_PAGE);
  ASSERT_EQ(page.rfind(".TH CERTSET 1 ", 0), 0u);
  // A date from the source, the same in every build of it.
  EXPECT_TRUE(g_regex_match_simple("^\\.TH CERTSET 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" ", page.c_str(),
                                   G_REGEX_MULTILINE, G_REGEX_MATCH_DEFAULT))
      << page.substr(0, page.find('\n'));
  // Holds the offset of the last section found. The page starts with .TH, so even the first
  // section lies above 0 and the strict comparison below works from the start.
  size_t previous = 0;
  for (const char *section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH COMMANDS\n",
                              ".SH OPTIONS\n", ".SH \"EXIT STATUS\"\n", ".SH \"ENVIRONMENT\"\n",
                              ".SH \"FILES\"\n", ".SH \"JSON OUTPUT\"\n", ".SH \"RECOVERY\"\n",
                              ".SH \"NON-ROOT USE\"\n", ".SH \"SEE ALSO\"\n.BR certsvc (8)\n"}) {
    const size_t at = page.find(section);
    EXPECT_NE(at, std::string::npos) << section;
    // A missing section must not reach 'previous': npos is the largest size_t, and each section
    // after it would then be reported as out of order too.
    if (at == std::string::npos) continue;
    EXPECT_GT(at, previous) << section << " out of order";
    previous = at;
  }
  // Taken by value, since the loop below rewrites the name in the form the page has it.
  for (std::string command : kCommands) {
    // The replacement moves the dash one place on, so the search resumes at + 2. In 'add-ca' the
    // dash at 3 becomes '\-' with its dash at 4, and the search goes on from 5; from 4 it would
    // find the same dash again and never end.
    for (size_t at = command.find('-'); at != std::string::npos; at = command.find('-', at + 2))
      command.replace(at, 1, "\\-");
    EXPECT_NE(page.find(".SS \"" + command + " "), std::string::npos) << command;
  }
  EXPECT_NE(page.find(".SS \"set NAME [\\-\\-cert IDS]"), std::string::npos);
#else
  GTEST_SKIP() << "no man page in this build";
#endif
}

// The terms of a block of --help ("Global options:", "Commands:", "Options:"):
// the first word of each line indented by two spaces, up to a blank line.
std::vector<std::string> help_terms(const std::string &help, const std::string &title) {
  std::vector<std::string> terms;
  // The newlines on both sides make the title match as a whole line. A block that is not there
  // gives an empty list, which callers have to tell from a block without terms.
  size_t at = help.find("\n" + title + "\n");
  if (at == std::string::npos) return terms;
  // The 2 skips the newline before the title and the one after it, so reading starts at the first
  // line of the block.
  std::istringstream lines(help.substr(at + title.size() + 2));
  std::string line;
  // A third space marks a continuation line, which is no term. From '  --json  text' the space
  // found at 8 gives a length of 6, '--json'. A term with nothing after it has no such space, and
  // the huge length that results is cut to the end of the line.
  while (std::getline(lines, line) && !line.empty())
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      terms.push_back(line.substr(2, line.find(' ', 2) - 2));
  return terms;
}

// Every command and option is taken from what --help and 'help COMMAND'
// print, so that the test follows the help rather than a copy of it.
struct HelpReference {
  std::vector<std::string> global_options;
  // A command without an 'Options:' block still gets an entry, with an empty list, so that a key
  // in this map means that the command exists.
  std::map<std::string, std::vector<std::string>> command_options;  // by command

  // Runs certset once for the tool help and once more for each command it lists. The checks are
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  static HelpReference read() {
    HelpReference reference;
    const Outcome tool = run_certset({"--help"});
    EXPECT_EQ(tool.status, 0) << tool.err;
    reference.global_options = help_terms(tool.out, "Global options:");
    for (const std::string &command : help_terms(tool.out, "Commands:")) {
      const Outcome help = run_certset({"help", command});
      EXPECT_EQ(help.status, 0) << help.err;
      reference.command_options[command] = help_terms(help.out, "Options:");
    }
    return reference;
  }

  // An option of the command, a global one, or with command "" any.
  bool knows(const std::string &command, const std::string &option) const {
    // Global options come first and are accepted whatever the command is, even one that the map
    // does not have.
    if (std::count(global_options.begin(), global_options.end(), option) != 0) return true;
    for (const auto &[name, options] : command_options)
      if ((command.empty() || name == command) &&
          std::count(options.begin(), options.end(), option) != 0)
        return true;
    return false;
  }
};

// Escapes each dash as the man page writes it: '--dry-run' becomes '\-\-dry\-run'. The step of 2
// passes over the dash just escaped.
std::string roff_dashes(std::string text) {
  for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
    text.replace(at, 1, "\\-");
  return text;
}

TEST(CertsetHelp, ManPageHasEveryCommandAndOptionOfTheHelp) {
#ifdef CERTSET_MAN_PAGE
  const std::string page = testing_support::read_file(CERTSET_MAN_PAGE);
  const HelpReference reference = HelpReference::read();
  // If a heading of the help were reworded, help_terms would return nothing and the loops below
  // would pass without checking anything. These two assertions stop that.
  ASSERT_FALSE(reference.global_options.empty());
  ASSERT_GT(reference.command_options.size(), 10u);
  // An option stands in the page either alone, closed by the quote, or followed by a space and its
  // value. Matching that quote or space keeps a longer option with the same beginning from
  // counting as this one.
  auto has_term = [&](const std::string &option) {
    const std::string term = roff_dashes(option);
    return page.find(".B \"" + term + "\"\n") != std::string::npos ||
           page.find(".BI \"" + term + " \"") != std::string::npos;
  };
  for (const std::string &option : reference.global_options)
    EXPECT_TRUE(has_term(option)) << option;
  for (const auto &[command, options] : reference.command_options) {
    EXPECT_NE(page.find(".SS \"" + roff_dashes(command) + " "), std::string::npos) << command;
    for (const std::string &option : options) EXPECT_TRUE(has_term(option)) << command << option;
  }
#else
  GTEST_SKIP() << "no man page in this build";
#endif
}

// What README writes as a certset command line (in a code block or a code
// span): each --option after 'certset' up to a ';', '|' or '&&' must be an
// option of the command it names, or a global one. In the certset section a
// span that starts with a command or an option ('repair --prune', '--json')
// is held to the same. An option written with a placeholder (--no-KIND) is
// passed over.
TEST(CertsetHelp, ReadmeNamesNoCertsetOptionThatDoesNotExist) {
  const HelpReference reference = HelpReference::read();
  const std::string readme = testing_support::read_file(README_PATH);
  size_t checked = 0;
  // The callback decides on spans in the certset section that do not start with 'certset'. For
  // 'repair --prune' it looks up 'repair'; a span without a space is looked up whole.
  for (const testing_support::ReadmeCommand &line : testing_support::readme_commands(
           readme, "certset", [&](const std::string &, const std::string &span) {
             return span.rfind("--", 0) == 0 ||
                    reference.command_options.count(span.substr(0, span.find(' ')));
           })) {
    // Stays empty until a word names a command, and the first such word wins: in 'help set' the
    // command is 'help'. An option met while it is empty may belong to any command.
    std::string command;
    for (const std::string &word : line.words) {
      if (command.empty() && reference.command_options.count(word)) command = word;
      const size_t dashes = word.find("--");
      // One character may stand before the dashes, as in '[--json]', where they are found at 1. A
      // bare '--' has nothing after it and is passed over.
      if (dashes != std::string::npos && dashes <= 1 && word.size() > dashes + 2) {
        std::string option = word.substr(dashes);
        // Cuts off what follows the name: '--json]' gives '--json' and '--cert=x' gives '--cert'.
        option = option.substr(
            0, option.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-"));
        // Looks for a capital letter, so option names in the README have to be lower case to be
        // checked at all.
        const bool placeholder =
            std::any_of(option.begin(), option.end(), [](char c) { return g_ascii_isupper(c); });
        if (!placeholder) {
          ++checked;
          EXPECT_TRUE(reference.knows(command, option))
              << "README.md:" << line.line << ": " << option << " in '" << line.span << "'";
        }
      }
    }
  }
  // Guards against a README parser that finds next to nothing, with which the loop above would
  // pass unnoticed.
  EXPECT_GT(checked, 20u);
}

TEST(CertsetHelp, Version) {
  const Outcome run = run_certset({"--version"});
  EXPECT_EQ(run.status, 0);
  // CERTSET_VERSION is a string literal joined in at compile time, so the test and the tool must
  // be built with the same value.
  EXPECT_EQ(run.out, "certset " CERTSET_VERSION "\n");
  const Outcome json = run_certset({"--version", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\"version\":\"" CERTSET_VERSION "\"}\n");
}

// -q keeps standard output empty whatever the command prints, and leaves the
// exit status and the errors as they are.
TEST_F(CertsetTest, QuietPrintsOnlyErrors) {
  make_registry();
  struct Case {
    std::vector<std::string> args;
    int status;
    // Whether standard error must have text; the wording is not compared.
    bool error;
  };
  // The rows give -q before and after the command, in its long form, and along with --json. For
  // in-use the status is the whole answer once output is off: 0 for device-key, 1 for
  // update-server, which is no error and prints none.
  const Case cases[] = {
      {{"-q", "list"}, 0, false},
      {{"--quiet", "--json", "show", "web"}, 0, false},
      {{"-q", "in-use", "device-key"}, 0, false},
      {{"in-use", "-q", "update-server"}, 1, false},
      {{"-q", "show", "nope"}, 2, true},
  };
  for (const Case &c : cases) {
    // Labels a failure with the second argument, so each row needs at least two.
    SCOPED_TRACE(c.args[1]);
    const Outcome run = certset(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.empty(), !c.error) << run.err;
  }
}

}  // namespace
}  // namespace certset_test
