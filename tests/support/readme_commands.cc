/*
 * Works in two passes: the first collects code block lines and inline code spans with their line
 * numbers, the second splits each at white space and starts a command at each mention of the
 * program. Words are taken as written, with no shell quoting applied.
 */
#include "readme_commands.h"

#include <sstream>

namespace testing_support {

std::vector<ReadmeCommand> readme_commands(
    const std::string &readme, const std::string &program,
    const std::function<bool(const std::string &line, const std::string &span)> &lead) {
  std::vector<std::pair<int, std::string>> spans;
  std::istringstream lines(readme);
  std::string line;
  bool code = false;
  bool in_section = false;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // A fence line only switches the state and is not collected itself.
    if (line.rfind("```", 0) == 0) {
      code = !code;
      continue;
    }
    // A "### " heading does not match, so subsections stay in the program's section.
    if (line.rfind("## ", 0) == 0) in_section = line == "## " + program;
    if (code) {
      spans.emplace_back(number, line);
      continue;
    }
    for (size_t open = line.find('`'); open != std::string::npos;) {
      const size_t close = line.find('`', open + 1);
      // A backtick without a partner on its line opens no span.
      if (close == std::string::npos) break;
      std::string span = line.substr(open + 1, close - open - 1);
      if (in_section && lead(line, span)) span = program + " " + span;
      spans.emplace_back(number, span);
      open = line.find('`', close + 1);
    }
  }
  std::vector<ReadmeCommand> commands;
  const std::string path_suffix = "/" + program;
  for (const auto &[at, span] : spans) {
    std::istringstream words(span);
    std::string word;
    ReadmeCommand *command = nullptr;
    while (words >> word) {
      // For a program named certset, "./certset" matches but "mycertset" does not.
      const bool name = word == program || (word.size() > path_suffix.size() &&
                                            word.compare(word.size() - path_suffix.size(),
                                                         path_suffix.size(), path_suffix) == 0);
      if (name) {
        commands.push_back({at, span, {}});
        // Taken anew after each push_back, which may move the elements.
        command = &commands.back();
        continue;
      }
      if (command == nullptr) continue;
      if (word == "|" || word == "||" || word == "&&" || word == ";" || word == "#") {
        command = nullptr;
        continue;
      }
      command->words.push_back(word);
      // A word such as "--list;" is kept with its semicolon and ends the command.
      if (word.back() == ';') command = nullptr;
    }
  }
  return commands;
}

}  // namespace testing_support
