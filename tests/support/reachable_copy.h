// A program of the build and the build's shared libraries that it loads,
// copied where every user may reach them. A test that runs a program as
// another uid would otherwise fail when the checkout lies below a directory
// that only root may enter (root's home, any mktemp -d).
#ifndef ROZEDUZARI_TESTS_REACHABLE_COPY_H
#define ROZEDUZARI_TESTS_REACHABLE_COPY_H

#include <string>

namespace testing_support {

struct ReachableCopy {
  std::string program;      // the copy of the program
  std::string library_dir;  // for LD_LIBRARY_PATH: the copies of the libraries
};

// Copies program and libraries (paths separated by ':', each copied under its
// own file name, links followed) into a directory of the system's temporary
// directory, once per test process; the copies go when the process ends.
// nullptr, with why filled, when other users could still not reach them:
// the temporary directory, or an emulator's files, closed to them.
const ReachableCopy *reachable_copy(const std::string &program, const std::string &libraries,
                                    std::string *why);

// Whether a user other than the owner may reach path: every directory
// above it searchable by others.
bool reachable_by_others(const std::string &path);

}  // namespace testing_support

#endif
