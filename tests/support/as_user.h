// Runs a piece of a test as another user: in a forked child that takes the
// given uid and gid (and no other group) before it runs. Needs root; a test
// that uses it skips itself otherwise (can_change_ids).
#ifndef ROZEDUZARI_TESTS_AS_USER_H
#define ROZEDUZARI_TESTS_AS_USER_H

#include <sys/types.h>

#include <functional>

namespace testing_support {

// The exit status when the child could not take the ids.
constexpr int kIdsNotTaken = 120;

// Whether this process may run children as other users.
bool can_change_ids();

// Makes the calling process uid:gid with no other group; false when it
// cannot. For a child, before it runs anything of the test.
bool take_ids(uid_t uid, gid_t gid);

// body's result (0..119) from a child running as uid:gid, kIdsNotTaken when
// the ids could not be taken, -1 when the child did not exit normally. The
// child ends with _exit, so nothing of the test runs twice.
int run_as(uid_t uid, gid_t gid, const std::function<int()> &body);

// errno of a call made by the child (0 when it succeeded), as run_as reports
// it: body returns the call's result, and errno is read right after it.
int errno_as(uid_t uid, gid_t gid, const std::function<int()> &call);

}  // namespace testing_support

#endif
