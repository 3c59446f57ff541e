// The registry lock between processes and within one.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"
#include "platform/cert_util.h"
#include "scoped_env.h"
#include "vevaroderov_control.h"

namespace {

using testing_support::HostTest;

// Exit status of a child process, -1 when it did not exit normally.
int exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether another process gets a plain flock on path at once, the way any
// other program would try it.
bool other_process_locks(const std::string &path) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  return exit_status(pid) == 0;
}

// A child process that takes the lock through the library, says so, and
// releases it 300 ms after it is told to.
class LockHolder {
 public:
  explicit LockHolder(const std::string &set_file) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int handle = -1;
      char byte = cert_util_lock(&handle, set_file.c_str()) == 0 ? 'L' : 'F';
      bool told = write(ready_[1], &byte, 1) == 1 && read(go_[0], &byte, 1) == 1;
      g_usleep(300 * 1000);
      cert_util_unlock(handle);
      _exit(told ? 0 : 1);
    }
    close(ready_[1]);
    close(go_[0]);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;
  ~LockHolder() {
    close(ready_[0]);
    close(go_[1]);
    if (pid_ > 0) exit_status(pid_);
  }

  bool holds() {
    char byte = 0;
    return pid_ > 0 && read(ready_[0], &byte, 1) == 1 && byte == 'L';
  }
  void release_soon() {
    char byte = 'G';
    ASSERT_EQ(write(go_[1], &byte, 1), 1);
  }
  int finish() {
    int status = exit_status(pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

class LockTest : public HostTest {
 protected:
  std::string lock_file() const { return set_file_path() + ".lock"; }
};

TEST_F(LockTest, WaitsForAnotherProcessWithinTheDeadline) {
  LockHolder holder(set_file_path());
  ASSERT_TRUE(holder.holds());

  int handle = -1;
  {
    // The refusal comes no sooner than the deadline (a lower bound only).
    ScopedEnv short_wait("VEVARODEROV_LOCK_TIMEOUT_MS", "500");
    gint64 start = g_get_monotonic_time();
    EXPECT_NE(cert_util_lock(&handle, set_file_path().c_str()), 0);
    EXPECT_GE(g_get_monotonic_time() - start, 500 * 1000);
    EXPECT_EQ(handle, -1);
  }

  holder.release_soon();
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_FALSE(other_process_locks(lock_file()));
  cert_util_unlock(handle);
  EXPECT_TRUE(other_process_locks(lock_file()));
}

TEST_F(LockTest, SameProcessGetsTheHeldHandleAndOneUnlockReleases) {
  int first = -1;
  int second = -1;
  ASSERT_EQ(cert_util_lock(&first, set_file_path().c_str()), 0);
  ASSERT_EQ(cert_util_lock(&second, set_file_path().c_str()), 0);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(other_process_locks(lock_file()));

  cert_util_unlock(first);
  EXPECT_TRUE(other_process_locks(lock_file()));
  EXPECT_EQ(fcntl(first, F_GETFD), -1) << "the handle is closed";
  cert_util_unlock(-1);
}

TEST_F(LockTest, LocksAFileBesideTheSetFileThatSurvivesItsReplacement) {
  write_set_file("[a]\n");
  int handle = -1;
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  EXPECT_TRUE(g_file_test(lock_file().c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_TRUE(other_process_locks(set_file_path())) << "the set file itself is not locked";

  write_set_file("[b]\n");  // written to a new file renamed over the old one
  EXPECT_FALSE(other_process_locks(lock_file()));
  EXPECT_EQ(read_set_file(), "[b]\n");
  cert_util_unlock(handle);
}

TEST_F(LockTest, RefusesALinkedLockFileAndAnArmedFailure) {
  std::string target = base() + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), lock_file().c_str()), 0);
  int handle = -1;
  EXPECT_NE(cert_util_lock(&handle, set_file_path().c_str()), 0);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(g_file_test(target.c_str(), G_FILE_TEST_EXISTS));
  ASSERT_EQ(unlink(lock_file().c_str()), 0);

  cert_util_control_fail("cert_util_lock", 1);
  EXPECT_NE(cert_util_lock(&handle, set_file_path().c_str()), 0);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(g_file_test(lock_file().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(cert_util_control_calls("cert_util_lock"), 2);
}

}  // namespace
