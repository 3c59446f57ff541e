// The desired state in process: the file's reader, the plan made from the
// registry and the file, and apply run through the library with a fault at
// each step, then run again.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "apply_plan.h"
#include "cert_util.h"
#include "command_line.h"
#include "commands.h"
#include "desired_state.h"
#include "desired_state_io.h"
#include "host_fixture.h"
#include "posix_faults.h"
#include "roruruv_control.h"
#include "rozeduzari.h"
#include "text_output.h"
#include "vevaroderov_control.h"

namespace certset {
namespace {

// Each text holds a single fault, so a row also checks that the reader does not follow the first
// problem with a second one. The line is counted from 1 and the message is compared as a prefix,
// which leaves its tail free to change.
struct ProblemCase {
  const char *text;
  int line;
  const char *message;  // the start of the message
};

const ProblemCase kProblems[] = {
    {"path=a/client/b\n[s]\npath=a/client/b\n", 1, "a key before the first [group]"},
    {"[s\npath=a/client/b\n", 1, "a group header must end in ']'"},
    {"[bad%zz]\npath=a/client/b\n", 1, "'bad%zz' is no encoded set name"},
    {"[]\npath=a/client/b\n", 1, "'' is no encoded set name"},
    {"[s]\npath=a/client/b\n[s]\npath=a/client/c\n", 3, "the set 's' is named twice"},
    {"[a%5Bb]\npath=a/client/b\n", 1, "the set name 'a%5Bb' holds a byte"},
    {"[a%0Ab]\npath=a/client/b\n", 1, "the set name 'a%0Ab' holds a byte"},
    {"[s]\npath=a/client/b\ncolour=red\n", 3, "unknown key 'colour'"},
    {"[s]\npath=a/client/b\npath=a/client/c\n", 3, "'path' given twice"},
    {"[s]\npath=a/client\n", 2, "path 'a/client' must be function/actor/service"},
    {"[s]\npath=a/client/b/0/1\n", 2, "path 'a/client/b/0/1' must be"},
    {"[s]\npath=a//b\n", 2, "path 'a//b': each part must be a non-empty encoded name"},
    {"[s]\npath=a/client/b%2Fc\n", 2, "path 'a/client/b%2Fc': each part must be"},
    {"[s]\npath=a/client/b/01\n", 2, "path 'a/client/b/01': the index must be a number"},
    {"[s]\npath=a/client/b/x\n", 2, "path 'a/client/b/x': the index must be a number"},
    {"[s]\npath=a/client/b\nuid=-1\n", 3, "uid '-1' is no uid"},
    {"[s]\npath=a/client/b\nuid=12abc\n", 3, "uid '12abc' is no uid"},
    {"[s]\npath=a/client/b\nall-ca=yes\n", 3, "all-ca must be true or false"},
    {"[s]\npath=a/client/b\ncert=a;;b\n", 3, "cert: '' is no encoded id"},
    {"[s]\npath=a/client/b\nca=ok;bad%2\n", 3, "ca: 'bad%2' is no encoded id"},
    {"[s]\npath=a/client/b\ntrusted=a b\n", 3, "trusted: 'a b' is no encoded id"},
    {"[s]\ncert=a\n", 1, "the set has no path"},
    {"[s]\npath=a/client/b\ncert a\n", 3, "neither a [group] nor key=value: 'cert a'"},
    {"[s]\npath=a/client/b\n\x01\n", 3, "neither a [group] nor key=value: '\\x01'"},
    {"[s]\npath=a/client/b\nca=x\0y\n", 3, "a NUL byte"},
};

TEST(DesiredStateTest, EachBadLineIsNamedWithItsLine) {
  // A const char pointer made into a string stops at the first NUL, so the last row arrives here
  // cut to "ca=x". That cut form is how the row is recognised; the text with its NUL then has to
  // be built with an explicit length.
  for (const ProblemCase &c : kProblems) {
    // The NUL case holds its NUL inside the literal.
    const std::string text = std::string(c.text) == "[s]\npath=a/client/b\nca=x"
                                 ? std::string("[s]\npath=a/client/b\nca=x\0y\n", 25)
                                 : std::string(c.text);
    // The rows share one test, so the trace is what tells which text a failure belongs to.
    SCOPED_TRACE(text);
    std::vector<FileProblem> problems;
    parse_desired_state(text, problems);
    // The message is built only when the count is wrong. A count that is neither 1 nor 0 is at
    // least 2, so problems[1] exists and shows the unexpected extra problem.
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems[1].message);
    EXPECT_EQ(problems[0].line, c.line);
    // With a start position of 0, rfind can match only at the beginning, which makes this a
    // "starts with" test.
    EXPECT_EQ(problems[0].message.rfind(c.message, 0), 0u) << problems[0].message;
  }
}

TEST(DesiredStateTest, EveryProblemOfTheFileIsNamed) {
  std::vector<FileProblem> problems;
  parse_desired_state("[a]\npath=x/client/y\nfoo=1\n[b]\nuid=x\n[c]\npath=p\n", problems);
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(problems[1].line, 5);
  EXPECT_EQ(problems[2].line, 4);  // b has no path
  EXPECT_EQ(problems[3].line, 7);
}

// A round trip through the writer and the reader, with bytes that would break the format if
// written raw: a space, ';', a backslash, a newline and bytes above 0x7F. The text is checked as
// well as the values, because a writer and a reader that shared a mistake would still agree with
// each other.
TEST(DesiredStateTest, ReadsWhatExportWrites) {
  ExportedSet first{"caf\xE9 x;y", "event/client/http/0", 0, true, {}};
  first.lists[0] = std::vector<std::string>{"a;b", "c\\d", "\xFF\n"};
  // An empty list is not an absent one. This one is written as "trusted=" and must come back
  // present with no ids, while lists[1], left unset, gets no "ca=" line and must come back unset.
  first.lists[2] = std::vector<std::string>{};
  ExportedSet second{"web", "web/server/https\xC3\xA9/12", 1000, std::nullopt, {}};
  second.lists[1] = std::vector<std::string>{"corp-root"};
  const std::string text =
      write_desired_state({"written by a test", "second line"}, {first, second});
  // Each header string becomes a comment line, and the set name is percent-encoded: 0xE9 gives
  // %E9, the space %20 and ';' %3B.
  EXPECT_EQ(text.rfind("# written by a test\n# second line\n\n[caf%E9%20x%3By]\n", 0), 0u) << text;
  // Ids are encoded before they are joined, so the ';' inside "a;b" turns into %3B and cannot be
  // taken for a separator. "trusted=" directly after "cert=" also shows that the unset ca list
  // left no line.
  EXPECT_NE(text.find("\ncert=a%3Bb;c%5Cd;%FF%0A;\ntrusted=\n"), std::string::npos) << text;

  std::vector<FileProblem> problems;
  const std::vector<DesiredSet> sets = parse_desired_state(text, problems);
  // Stops here on a problem, since the checks below index the sets and dereference their lists.
  ASSERT_TRUE(problems.empty()) << problems[0].message;
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name, first.name);
  EXPECT_EQ(joined_path(sets[0].path), first.path);
  EXPECT_EQ(sets[0].uid, 0);
  EXPECT_EQ(sets[0].all_ca, true);
  EXPECT_EQ(sets[0].lists[0]->ids, *first.lists[0]);
  EXPECT_FALSE(sets[0].lists[1]);
  EXPECT_TRUE(sets[0].lists[2]->ids.empty());
  EXPECT_EQ(joined_path(sets[1].path), second.path);
  EXPECT_EQ(sets[1].uid, 1000);
  EXPECT_EQ(sets[1].lists[1]->ids, *second.lists[1]);
}

TEST(DesiredStateTest, LineEndingsCommentsAndRepeatsReadAsTheyMean) {
  std::vector<FileProblem> problems;
  const std::vector<DesiredSet> sets = parse_desired_state(
      "# header\r\n\r\n  [s]  \r\npath = a/client/b \r\n# note\r\ncert=x;x;y\r\nca=z;\r\n",
      problems);
  ASSERT_TRUE(problems.empty()) << problems[0].message;
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].line, 3);
  EXPECT_EQ(sets[0].path, (std::vector<std::string>{"a", "client", "b"}));
  EXPECT_EQ(sets[0].lists[0]->ids, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(sets[0].lists[0]->line, 6);
  EXPECT_EQ(sets[0].lists[1]->ids, (std::vector<std::string>{"z"}));
}

// ---- The plan, from a registry written as data ----------------------------

SetView view(const std::string &name, const std::string &path, int uid,
             std::array<MemberList, 3> lists = {}) {
  return SetView{name, path, uid, lists};
}

// The known ids stand in the order cert, ca, trusted, the same order as a set's lists. Tests rely
// on what is missing here, such as "gone", and on new sets belonging to uid 0.
RegistryState registry(std::vector<SetView> sets) {
  RegistryState state;
  state.sets = std::move(sets);
  state.known = {{{"c1", "c2"}, {"ca1", "ca2"}, {"t1"}}};
  state.new_set_uid = 0;
  return state;
}

// The text must parse cleanly, and that is checked before make_plan adds to the same vector, so
// whatever the caller finds in problems came from the plan. EXPECT is used because gtest's ASSERT
// needs a function that returns void.
Plan plan_of(const RegistryState &state, const std::string &text,
             std::vector<FileProblem> &problems, PlanOptions options = {}) {
  const std::vector<DesiredSet> sets = parse_desired_state(text, problems);
  EXPECT_TRUE(problems.empty());
  return make_plan(state, sets, options, problems);
}

// A removal has no new path, so its line ends in a space, as in "remove old ".
std::vector<std::string> steps_of(const Plan &plan) {
  std::vector<std::string> out;
  for (const Step &step : plan.steps)
    out.push_back(std::string(action_name(step.action)) + " " + step.name + " " + step.new_path);
  return out;
}

// New sets get the index that creation would give them, one after another
// in the plan's order, with removals first: a set counts for a base wherever
// its path holds it (https counts for http).
TEST(ApplyPlanInProcessTest, NewSetsGetTheIndexCreationGives) {
  // For the base web/server/http, a holds index 0 and b holds 2. The first option lets the plan
  // remove old, which frees 1, so z1 gets 1 and z2, planned after it, gets 3. Without the removal
  // coming first, 1 would still be taken.
  const RegistryState state =
      registry({view("a", "web/server/https/0", 0), view("b", "web/server/http/2", 0),
                view("old", "web/server/http/1", 0)});
  std::vector<FileProblem> problems;
  const Plan plan = plan_of(state,
                            "[a]\npath=web/server/https/0\n[b]\npath=web/server/http/2\n"
                            "[z1]\npath=web/server/http\n[z2]\npath=web/server/http\n"
                            "[m]\npath=mail/server/smtp\n",
                            problems, {true, false, std::nullopt});
  ASSERT_TRUE(problems.empty()) << problems[0].message;
  // The steps do not follow the file: m is its last group but is created before z1 and z2.
  EXPECT_EQ(steps_of(plan), (std::vector<std::string>{"remove old ", "create m mail/server/smtp/0",
                                                      "create z1 web/server/http/1",
                                                      "create z2 web/server/http/3"}));
  EXPECT_EQ(plan.unchanged, 2u);
}

// The line is that of the key at fault, not of the group's header. The name becomes part of the
// gtest name, so it must be unique and hold only letters, digits and underscores.
struct RefusalCase {
  const char *name;
  const char *file;
  PlanOptions options;
  int line;
  const char *message;
};

// These files are well formed and are wrong only against the registry of the test below, which
// holds one set, a, at web/server/https/0. That is why n would get index 1 there. Likewise c1 is a
// known id, but as a cert, so it is refused as a trusted id.
const RefusalCase kRefusals[] = {
    {"IndexThatCreationWouldNotGive",
     "[n]\npath=web/server/https/0\n",
     {},
     2,
     "n: a set made now under web/server/https gets the index 1, not the file's 0"},
    {"OwnerOfANewSet",
     "[n]\npath=web/server/https\nuid=7\n",
     {},
     3,
     "n: the file's owner is uid 7, but a set made now belongs to uid 0"},
    {"OwnerOfAReplacedSet",
     "[a]\npath=web/server/x\nuid=5\n",
     {false, true, std::nullopt},
     3,
     "a: the file's owner is uid 5, but a set made now belongs to uid 0"},
    {"ActorOutsideTheList",
     "[n]\npath=web/servr/https\n",
     {},
     2,
     "n: the actor must be client or server, not 'servr'"},
    {"UnknownIdOfItsKind",
     "[a]\npath=web/server/https/0\ntrusted=c1\n",
     {},
     3,
     "a: 'c1' is not a known trusted id"},
    {"AllCaOnASetThatIsNoClientEventSet",
     "[a]\npath=web/server/https/0\nall-ca=true\n",
     {},
     3,
     "a: all-ca is for client event sets only"},
    {"CaListOfAClientEventSetThatKeepsEveryCa",
     "[h]\npath=event/client/http/0\nca=ca1\n",
     {},
     3,
     "h: a client event set keeps every CA unless its group says all-ca=false"},
};

class PlanRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(PlanRefusalTest, RefusesTheFileWithTheLine) {
  // The owner, uid 7, differs from the uid 0 of new sets on purpose: a replaced set is judged as a
  // new one, so the message must name 0 and not the uid that a has now.
  RegistryState state = registry({view("a", "web/server/https/0", 7)});
  std::vector<FileProblem> problems;
  const std::vector<DesiredSet> sets = parse_desired_state(GetParam().file, problems);
  // Shows that the reader accepted the file, so the one problem counted below comes from
  // make_plan.
  ASSERT_TRUE(problems.empty());
  const Plan plan = make_plan(state, sets, GetParam().options, problems);
  // A refusal leaves no steps at all, so a caller cannot carry out part of a refused file.
  EXPECT_TRUE(plan.empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, GetParam().line);
  EXPECT_EQ(problems[0].message.rfind(GetParam().message, 0), 0u) << problems[0].message;
}

INSTANTIATE_TEST_SUITE_P(Apply, PlanRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A client event set keeps every CA the machine knows: the ones it lacks
// are added after those it holds, an id no longer known leaves, and the
// same members in another order are no change.
TEST(ApplyPlanInProcessTest, ClientEventSetKeepsEveryCa) {
  // The file gives both paths without an index and still matches the sets at index 0, so neither
  // is planned as new.
  const RegistryState state =
      registry({view("h", "event/client/http/0", 0,
                     {std::nullopt, MemberList({"gone", "ca2"}), std::nullopt}),
                view("f", "event/client/ftp/0", 0,
                     {std::nullopt, MemberList({"ca2", "ca1"}), std::nullopt})});
  std::vector<FileProblem> problems;
  const Plan plan =
      plan_of(state, "[h]\npath=event/client/http\n[f]\npath=event/client/ftp\n", problems);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.unchanged, 1u);
  // From {gone, ca2} with ca1 and ca2 known: gone is dropped, ca2 keeps its place and ca1 is added
  // at the end. f holds the same two ids and so counts as unchanged.
  EXPECT_EQ(plan.steps[0].lists[1], (std::vector<std::string>{"ca2", "ca1"}));
  ASSERT_EQ(plan.steps[0].changes.size(), 2u);
  EXPECT_FALSE(plan.steps[0].changes[0].added);
  EXPECT_EQ(plan.steps[0].changes[0].id, "gone");
  EXPECT_EQ(plan.steps[0].changes[1].id, "ca1");
}

// ---- apply through the library, with a fault on the way ---------------------

const char kProperties[] =
    "[device-key]\ntype=cert\n[web%20server%20cert]\ntype=cert\n"
    "[corp-root]\ntype=ca\n[partner-ca]\ntype=ca\n";
// Must agree with the directories that make_registry fills; otherwise a run would start from a
// registry already out of step, and the checks would not show what the fault did.
const char kSets[] =
    "[ftp-client]\npath=event/client/ftp/0\nca=corp-root;partner-ca;\nuid=0\n"
    "[web]\npath=web/server/https/0\ncert=device-key;\nuid=0\n";
// Three steps: remove ftp-client, create mail, update web.
const char kState[] =
    "[mail]\npath=mail/server/smtp\ncert=device-key\n"
    "[web]\npath=web/server/https/0\ncert=web%20server%20cert\n";

// arm makes the nth call of one function fail, counted from 1. It is a plain function pointer, so
// the lambdas in the table cannot capture anything.
struct FaultCase {
  const char *name;
  void (*arm)(int nth);
  // Whether the directories match the file after the second run; an
  // enable that failed in server mode is put right by 'repair'.
  bool directories_converge;
};

const FaultCase kFaults[] = {
    {"SetFileRename", [](int nth) { posix_fault_arm("rename", nth, EIO); }, true},
    {"SetFileSync", [](int nth) { posix_fault_arm("fsync", nth, EIO); }, true},
    {"SetDirectory", [](int nth) { cert_util_control_fail("cert_util_add_target_dir", nth); },
     true},
    {"Enable", [](int nth) { cert_enable_control_fail("cert_enable", nth); }, false},
    {"Disable", [](int nth) { cert_enable_control_fail("cert_disable", nth); }, false},
};

// Serves both TEST_P and TEST_F. A TEST_F test runs once, without a parameter, and must not call
// GetParam.
class ApplyFaultTest : public testing_support::HostTest,
                       public testing::WithParamInterface<FaultCase> {
 protected:
  void make_registry() const {
    write_properties(kProperties);
    write_set_file(kSets);
    // One empty file per member, named by the encoded id. ftp/0 is listed twice, which is fine
    // because g_mkdir_with_parents succeeds on a directory that exists.
    for (const auto &[path, entry] :
         {std::pair<const char *, const char *>{"event/client/ftp/0", "corp-root"},
          {"event/client/ftp/0", "partner-ca"},
          {"web/server/https/0", "device-key"}}) {
      const std::string dir = cert_root() + path;
      ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
      testing_support::write_file(dir + "/" + entry, "");
    }
  }

  // Calls the command's function directly, with the test's own uid as the server's. --prune is
  // given on both kinds of run, since the state file leaves out ftp-client and its removal is one
  // of the three steps.
  int apply(bool dry_run) const {
    Invocation invocation;
    invocation.command = find_command("apply");
    invocation.server_uid = static_cast<int>(getuid());
    invocation.args = {base() + "/state.conf"};
    invocation.options["--prune"] = "";
    if (dry_run) invocation.options["--dry-run"] = "";
    return run_apply(invocation);
  }
};

TEST_P(ApplyFaultTest, FailurePartWayKeepsWhatWasDoneAndASecondRunFinishes) {
  set_quiet(true);
  int failed_runs = 0;
  // Moves the fault along the run, one call later on each pass. Where nth is beyond the calls a
  // run makes, nothing fails and the first run returns 0, which is why 0 is accepted below and the
  // failed runs are counted.
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("fault at call " + std::to_string(nth));
    make_registry();
    testing_support::write_file(base() + "/state.conf", kState);
    posix_fault_reset();
    cert_util_control_reset();
    cert_enable_control_reset();
    // Armed after the registry and state.conf are written, so that the setup's own calls do not
    // use up the count.
    GetParam().arm(nth);
    const int first = apply(false);
    // A fault that the first run did not reach is still armed and would otherwise go off in the
    // second run, which has to succeed.
    posix_fault_reset();
    cert_util_control_reset();
    cert_enable_control_reset();
    EXPECT_TRUE(first == 0 || first == 2) << first;
    failed_runs += first == 2;
    // The set file always loads, and a second run brings the registry to
    // the file; a third finds nothing to do.
    EXPECT_EQ(apply(false), 0);
    EXPECT_EQ(apply(true), 0);
    EXPECT_FALSE(testing_support::read_file(set_file_path()).find("[ftp-client]") !=
                 std::string::npos);
    if (GetParam().directories_converge) {
      // The file gives mail/server/smtp without an index, and as the first set under that base it
      // gets 0.
      EXPECT_EQ(testing_support::entries_of(cert_root() + "mail/server/smtp/0"),
                std::set<std::string>{"device-key"});
      EXPECT_EQ(testing_support::entries_of(cert_root() + "web/server/https/0"),
                std::set<std::string>{"web%20server%20cert"});
    }
    // Each pass needs a fresh tree: make_registry only adds files, so mail's directory and web's
    // new entry would otherwise carry over and hide what the next fault does.
    testing_support::remove_tree(cert_root());
    ASSERT_EQ(g_mkdir_with_parents(cert_root().c_str(), 0755), 0);
  }
  set_quiet(false);
  // The fault was met at least once: the table tests what it says.
  EXPECT_GT(failed_runs, 0);
}

// The index the plan gives a new set is the one the library then gives it,
// for paths that hold the base in the middle or end before the index.
TEST_F(ApplyFaultTest, PlannedPathsAreThoseCreationGives) {
  write_properties(kProperties);
  // Covers the awkward cases for counting: https holds http as a prefix, c holds the base in the
  // middle of its path, and d ends before any index.
  write_set_file(
      "[a]\npath=web/server/https/0\nuid=0\n[b]\npath=web/server/http/2\nuid=0\n"
      "[c]\npath=x/web/server/http/1\nuid=0\n[d]\npath=web/server/http\nuid=0\n");
  ASSERT_EQ(cert_set_init_server(static_cast<int>(getuid())), 0);
  Invocation invocation;
  invocation.server_uid = static_cast<int>(getuid());
  std::string error;
  std::optional<RegistryState> state = registry_state(invocation, error);
  ASSERT_TRUE(state) << error;
  std::vector<FileProblem> problems;
  const std::vector<DesiredSet> file = parse_desired_state(
      "[n1]\npath=web/server/http\n[n2]\npath=web/server/http\n[n3]\npath=web/server/http\n"
      "[n4]\npath=web/server/https\n",
      problems);
  // The whole plan is made from a state read before any set is created, so make_plan must itself
  // allow for the sets it has already planned: n1, n2 and n3 share one base.
  const Plan plan = make_plan(*state, file, {}, problems);
  ASSERT_TRUE(problems.empty()) << problems[0].message;
  ASSERT_EQ(plan.steps.size(), 4u);
  // The sets are created in the plan's order, because each creation changes which index the
  // library gives next. Another order could give the same indexes to different names.
  for (const Step &step : plan.steps) {
    CertSet *set = cert_set_init_set(step.name.c_str(), step.base[0].c_str(), step.base[1].c_str(),
                                     step.base[2].c_str());
    ASSERT_NE(set, nullptr) << step.name;
    EXPECT_EQ(step.new_path, cert_set_get_path(set)) << step.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplyFaultTest, testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace certset
