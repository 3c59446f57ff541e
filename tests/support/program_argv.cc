/*
 * Keeps a command as owned strings and turns them into an exec-style vector on request. The
 * constructor lays down the emulator's words, the program and its arguments; wrap() puts words in
 * front, add() at the end, and get() points into the strings.
 */
#include "program_argv.h"

#include <glib.h>

#include <cstdlib>

namespace testing_support {

std::vector<std::string> command_words(const char *variable) {
  std::vector<std::string> out;
  const char *line = getenv(variable);
  char **words = nullptr;
  if (line != nullptr && *line != '\0' && g_shell_parse_argv(line, nullptr, &words, nullptr)) {
    for (char **word = words; *word != nullptr; ++word) out.emplace_back(*word);
    g_strfreev(words);
  }
  return out;
}

ProgramArgv::ProgramArgv(const char *program, std::initializer_list<const char *> args) {
  const char *emulator = getenv("ROZEDUZARI_TEST_EMULATOR");
  char **words = nullptr;
  if (emulator != nullptr && *emulator != '\0' &&
      g_shell_parse_argv(emulator, nullptr, &words, nullptr)) {
    // A bare emulator name is resolved through PATH, because argv[0] has to be a path; a name that
    // is not found stays as written.
    char *path = g_find_program_in_path(words[0]);
    words_.emplace_back(path != nullptr ? path : words[0]);
    g_free(path);
    for (char **word = words + 1; *word != nullptr; ++word) words_.emplace_back(*word);
    g_strfreev(words);
  }
  words_.emplace_back(program);
  for (const char *arg : args) words_.emplace_back(arg);
}

void ProgramArgv::wrap(const char *variable) {
  std::vector<std::string> words = command_words(variable);
  words_.insert(words_.begin(), words.begin(), words.end());
}

void ProgramArgv::add(const char *arg) { words_.emplace_back(arg); }

char **ProgramArgv::get() {
  // Rebuilt at each call, since a change to words_ may move the strings.
  argv_.clear();
  for (std::string &word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  return argv_.data();
}

}  // namespace testing_support
