// certsvc's reference in its three places: every option of --help is in the
// man page, and every certsvc option that README names is one of --help.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "program_argv.h"
#include "readme_commands.h"

namespace {

// The long options that --help lists ("  --name=ARG  text", "  --name  text"),
// its own --help among them.
std::vector<std::string> help_options() {
  char *out = nullptr;
  char *err = nullptr;
  int status = 0;
  // Through the emulator of a cross build, as every program a test starts.
  testing_support::ProgramArgv argv(CERTSVC_PATH, {"--help"});
  GError *error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.get(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                &out, &err, &status, &error);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  std::vector<std::string> options;
  std::istringstream lines(out ? out : "");
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("--");
    if (at == std::string::npos || line.find_first_not_of(" -h,") < at) continue;
    options.push_back(line.substr(at, line.find_first_of("= ", at) - at));
  }
  g_free(out);
  g_free(err);
  return options;
}

std::string roff_dashes(std::string text) {
  for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
    text.replace(at, 1, "\\-");
  return text;
}

TEST(CertsvcReference, ManPageHasEveryOptionOfTheHelp) {
#ifdef CERTSVC_MAN_PAGE
  const std::string page = testing_support::read_file(CERTSVC_MAN_PAGE);
  const std::vector<std::string> options = help_options();
  ASSERT_GT(options.size(), 10u);
  for (const std::string &option : options) {
    if (option == "--help") continue;
    const std::string term = roff_dashes(option);
    EXPECT_TRUE(page.find(".B \"" + term + "\"\n") != std::string::npos ||
                page.find(".BI \"" + term + " \"") != std::string::npos)
        << option;
  }
#else
  GTEST_SKIP() << "no man page in this build";
#endif
}

// Each --option after 'certsvc' on a line of a code block or in a code span,
// up to a ';', '|' or '&&', and in README's certsvc section every code span
// that starts with an option, must be an option of --help.
TEST(CertsvcReference, ReadmeNamesNoCertsvcOptionThatDoesNotExist) {
  const std::vector<std::string> options = help_options();
  ASSERT_FALSE(options.empty());
  const std::string readme = testing_support::read_file(README_PATH);
  size_t checked = 0;
  for (const testing_support::ReadmeCommand &command : testing_support::readme_commands(
           readme, "certsvc",
           [](const std::string &, const std::string &span) { return span.rfind("--", 0) == 0; })) {
    for (const std::string &word : command.words) {
      if (word.rfind("--", 0) != 0 || word.size() <= 2) continue;
      const std::string option =
          word.substr(0, word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 2));
      ++checked;
      EXPECT_NE(std::count(options.begin(), options.end(), option), 0)
          << "README.md:" << command.line << ": " << option << " in '" << command.span << "'";
    }
  }
  EXPECT_GT(checked, 5u);
}

}  // namespace
