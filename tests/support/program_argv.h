// The argument vector that starts one of the project's programs from a test.
// A cross build runs its tests under an emulator, which then names itself in
// ROZEDUZARI_TEST_EMULATOR (a shell-quoted command line): the programs a test
// starts are for the target too and go through the same emulator.
#ifndef ROZEDUZARI_TESTS_PROGRAM_ARGV_H
#define ROZEDUZARI_TESTS_PROGRAM_ARGV_H

#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// The words of the shell-quoted command line in the environment variable
// (a wrapper that a test run puts before a program: valgrind, setpriv);
// none when it is unset or empty.
std::vector<std::string> command_words(const char *variable);

class ProgramArgv {
 public:
  explicit ProgramArgv(const char *program, std::initializer_list<const char *> args = {});
  // Puts the words of the command line in the variable before the program,
  // emulator included (see command_words).
  void wrap(const char *variable);
  void add(const char *arg);
  // NULL-terminated, argv[0] a path (no search needed); valid while this
  // object lives and nothing is added.
  char **get();

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

}  // namespace testing_support

#endif
