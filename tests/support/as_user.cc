/*
 * Runs a function under other ids in a forked child and carries its result back through the exit
 * status.
 */
#include "as_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

bool can_change_ids() { return geteuid() == 0; }

// The groups go first, while the process still may change them.
bool take_ids(uid_t uid, gid_t gid) {
  // setuid comes last: once root is given up, the other two calls would be refused.
  return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

int run_as(uid_t uid, gid_t gid, const std::function<int()> &body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!take_ids(uid, gid)) _exit(kIdsNotTaken);
    const int result = body();
    // A result of 120 or -1 becomes 119, so kIdsNotTaken keeps one meaning.
    _exit(result >= 0 && result < kIdsNotTaken ? result : kIdsNotTaken - 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int errno_as(uid_t uid, gid_t gid, const std::function<int()> &call) {
  return run_as(uid, gid, [&call] {
    errno = 0;
    return call() == 0 ? 0 : errno;
  });
}

}  // namespace testing_support
