// The command lines that README.md writes for a program, so that tests can
// hold every option named there to the program's own --help.
#ifndef ROZEDUZARI_TESTS_README_COMMANDS_H
#define ROZEDUZARI_TESTS_README_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ReadmeCommand {
  int line;                        // README's line number
  std::string span;                // the code block line or code span
  std::vector<std::string> words;  // after the program's name, up to ; | || && or #
};

// Every run of words after `program` (or a path ending in /program) in each
// line of a code block and each code span. A span in the section titled
// "## program" for which lead(line, span) holds reads as if it began with
// the program's name: a table's "--option" cell, a "command --option" span.
std::vector<ReadmeCommand> readme_commands(
    const std::string &readme, const std::string &program,
    const std::function<bool(const std::string &line, const std::string &span)> &lead);

}  // namespace testing_support

#endif
