// certset's command table in process: the properties that the audit log,
// the completion and the help read from it agree with each command's
// arguments, and an option that the code asks for under a name the table
// does not have ends the process instead of reading as "not given".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "command_table.h"

namespace certset {
namespace {

TEST(CommandTableTest, OptionMissingFromTheTableEndsTheProcess) {
  // A forked child, not a new exec of this program: under a cross build's
  // emulator the test program cannot exec itself.
  testing::FLAGS_gtest_death_test_style = "fast";
  Invocation invocation;
  invocation.command = find_command("set");
  ASSERT_NE(invocation.command, nullptr);
  invocation.options["--dry-run"] = "";
  EXPECT_TRUE(invocation.has("--dry-run"));
  EXPECT_EQ(invocation.value("--cert"), nullptr);
  EXPECT_DEATH(invocation.has("--dryrun"),
               "set: internal error: the command has no option '--dryrun'");
  EXPECT_DEATH(invocation.value("--certs"), "no option '--certs'");
  // Code that serves several commands asks without that risk.
  EXPECT_TRUE(invocation.given_if_taken("--dry-run"));
  invocation.command = find_command("save");
  EXPECT_FALSE(invocation.given_if_taken("--dry-run"));
  EXPECT_DEATH(invocation.has("--dry-run"), "save: internal error");
}

// Each property is one that a reader of the table relies on: a set name
// where the audit record takes "set" from the first argument, an id where
// the completion offers CAs, a record for every change.
TEST(CommandTableTest, PropertiesAgreeWithTheArguments) {
  for (const CommandDef &command : command_table()) {
    SCOPED_TRACE(command.name);
    const std::vector<std::string> arguments = positional_arguments(command);
    if (command.is(kNamesSet) || command.is(kNamesNewSet)) {
      ASSERT_FALSE(arguments.empty());
      EXPECT_EQ(arguments[0], "NAME");
      EXPECT_GE(command.min_args, 1);
    }
    EXPECT_FALSE(command.is(kNamesSet | kNamesNewSet));
    if (command.is(kTakesCaId)) {
      EXPECT_EQ(arguments, std::vector<std::string>{"ID"});
    }
    const bool recorded = command.is(kRecordedAsCommand) || command.is(kRecordedPerSet);
    EXPECT_EQ(recorded, command.is(kChangesRegistry));
    EXPECT_FALSE(command.is(kRecordedAsCommand | kRecordedPerSet));
    if (command.is(kNeedsServer)) {
      EXPECT_TRUE(command.is(kChangesRegistry));
    }
  }
}

}  // namespace
}  // namespace certset
