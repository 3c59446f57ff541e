// The registry lock between processes and within one.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "as_user.h"
#include "host_fixture.h"
#include "platform/cert_util.h"
#include "posix_faults.h"
#include "scoped_env.h"
#include "vevaroderov_control.h"
#include "vevaroderov_lock.h"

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
    // The refusal comes no sooner than the deadline, and within a generous
    // bound of it: the wait is bounded by its setting, not by chance.
    ScopedEnv short_wait("VEVARODEROV_LOCK_TIMEOUT_MS", "500");
    gint64 start = g_get_monotonic_time();
    EXPECT_NE(cert_util_lock(&handle, set_file_path().c_str()), 0);
    const gint64 waited = g_get_monotonic_time() - start;
    EXPECT_GE(waited, 500 * 1000);
    EXPECT_LT(waited, 5 * G_USEC_PER_SEC);
    EXPECT_EQ(handle, -1);
  }
  cert_util_lock_status status = cert_util_lock_last_status();
  EXPECT_EQ(status.refusal, CERT_UTIL_LOCK_HELD);
  EXPECT_EQ(status.error, EWOULDBLOCK);
  EXPECT_STREQ(status.path, lock_file().c_str());

  holder.release_soon();
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  EXPECT_GE(handle, 0);
  status = cert_util_lock_last_status();
  EXPECT_EQ(status.refusal, CERT_UTIL_LOCK_NOT_REFUSED);
  EXPECT_EQ(status.error, 0);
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
  EXPECT_EQ(cert_util_lock_last_status().refusal, CERT_UTIL_LOCK_NOT_REFUSED);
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
  EXPECT_EQ(cert_util_lock_last_status().refusal, CERT_UTIL_LOCK_HELD);
}

// What is at (or above) the lock path, and the refusal it must give.
struct RefusalCase {
  const char *name;
  // Plants the obstacle below base; the set file whose lock is taken.
  std::function<std::string(const std::string &base)> plant;
  cert_util_lock_refusal refusal;
  int error;
};

std::string planted_set_file(const std::string &base, int (*make)(const char *)) {
  const std::string set_file = base + "/cert_set.conf";
  EXPECT_EQ(make((set_file + ".lock").c_str()), 0);
  return set_file;
}

const RefusalCase kRefusals[] = {
    {"no base directory", [](const std::string &base) { return base + "/missing/cert_set.conf"; },
     CERT_UTIL_LOCK_NO_DIRECTORY, ENOENT},
    {"no directory above the base",
     [](const std::string &base) { return base + "/a/b/cert_set.conf"; },
     CERT_UTIL_LOCK_NO_DIRECTORY, ENOENT},
    {"base is a file",
     [](const std::string &base) {
       testing_support::write_file(base + "/file", "");
       return base + "/file/cert_set.conf";
     },
     CERT_UTIL_LOCK_NO_DIRECTORY, ENOTDIR},
    {"link to a missing file",
     [](const std::string &base) {
       return planted_set_file(base, [](const char *lock) { return symlink("missing", lock); });
     },
     CERT_UTIL_LOCK_NOT_REGULAR, ELOOP},
    {"link to a file",
     [](const std::string &base) {
       testing_support::write_file(base + "/target", "");
       return planted_set_file(base, [](const char *lock) { return symlink("target", lock); });
     },
     CERT_UTIL_LOCK_NOT_REGULAR, ELOOP},
    {"directory",
     [](const std::string &base) {
       return planted_set_file(base, [](const char *lock) { return mkdir(lock, 0755); });
     },
     CERT_UTIL_LOCK_NOT_REGULAR, EISDIR},
    {"FIFO",
     [](const std::string &base) {
       return planted_set_file(base, [](const char *lock) { return mkfifo(lock, 0660); });
     },
     CERT_UTIL_LOCK_NOT_REGULAR, 0},
};

TEST_F(LockTest, RefusalSaysWhy) {
  for (const RefusalCase &c : kRefusals) {
    SCOPED_TRACE(c.name);
    testing_support::remove_tree(base());
    ASSERT_EQ(g_mkdir_with_parents(base().c_str(), 0700), 0);
    const std::string set_file = c.plant(base());
    int handle = -1;
    EXPECT_NE(cert_util_lock(&handle, set_file.c_str()), 0);
    EXPECT_EQ(handle, -1);
    const cert_util_lock_status status = cert_util_lock_last_status();
    EXPECT_EQ(status.refusal, c.refusal);
    EXPECT_EQ(status.error, c.error) << g_strerror(status.error);
    EXPECT_STREQ(status.path, (set_file + ".lock").c_str());
    EXPECT_FALSE(g_file_test((base() + "/missing").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(testing_support::read_file(base() + "/target"), "");
  }
}

// A failure of the system that names none of the reasons above.
TEST_F(LockTest, OtherFailureKeepsTheSystemsError) {
  posix_fault_arm("fstat", 1, EIO);
  int handle = -1;
  EXPECT_NE(cert_util_lock(&handle, set_file_path().c_str()), 0);
  posix_fault_reset();
  const cert_util_lock_status status = cert_util_lock_last_status();
  EXPECT_EQ(status.refusal, CERT_UTIL_LOCK_FAILED);
  EXPECT_EQ(status.error, EIO);
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  cert_util_unlock(handle);
}

// A new lock file is the cert group's, 0644 whatever the umask, like the set
// file; one that exists keeps its owner and mode.
TEST_F(LockTest, NewLockFileBelongsToTheCertGroup) {
  if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to give the file a group";
  ScopedEnv group("VEVARODEROV_GID_CERT", "4321");
  const mode_t umask_before = umask(077);
  int handle = -1;
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  umask(umask_before);
  cert_util_unlock(handle);
  struct stat st;
  ASSERT_EQ(lstat(lock_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_gid, 4321u);

  ASSERT_EQ(fchmodat(AT_FDCWD, lock_file().c_str(), 0640, 0), 0);
  ASSERT_EQ(chown(lock_file().c_str(), 0, 0), 0);
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  cert_util_unlock(handle);
  ASSERT_EQ(lstat(lock_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, 0u);
}

// A new lock file that its maker cannot give to the cert group stays the
// maker's alone: it is created 0600 and keeps that mode, so that it is never
// open to the maker's own group meanwhile or after.
TEST_F(LockTest, NewLockFileWithoutTheCertGroupStaysTheMakersAlone) {
  if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as another user";
  ScopedEnv group("VEVARODEROV_GID_CERT", "4321");
  ASSERT_EQ(chown(base().c_str(), 1236, 1236), 0);
  const std::string set_file = set_file_path();
  const mode_t umask_before = umask(0);
  const int result = testing_support::run_as(1236, 1236, [&set_file] {
    posix_fault_reset();
    int held = -1;
    if (cert_util_lock(&held, set_file.c_str()) != 0) return 1;
    cert_util_unlock(held);
    return posix_fault_created_mode((set_file + ".lock").c_str()) == 0600 ? 0 : 2;
  });
  umask(umask_before);
  EXPECT_EQ(result, 0);
  struct stat st;
  ASSERT_EQ(lstat(lock_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1236u);
  EXPECT_EQ(st.st_gid, 1236u);
}

// Whoever may read the set file may take the lock (0644: another user
// through a descriptor open for reading); a user who may not open the lock
// file is refused for permission, not told that the registry is busy.
TEST_F(LockTest, ReadersMayTakeTheLockOthersAreDenied) {
  if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as other users";
  constexpr gid_t kCertGroup = 4321;
  ScopedEnv group("VEVARODEROV_GID_CERT", std::to_string(kCertGroup).c_str());
  ASSERT_EQ(chmod(base().c_str(), 0755), 0);
  int handle = -1;
  ASSERT_EQ(cert_util_lock(&handle, set_file_path().c_str()), 0);
  cert_util_unlock(handle);

  // 0 when the lock was taken, else 10 + the refusal, 50 for an unexpected
  // errno.
  const std::string set_file = set_file_path();
  const auto try_lock = [&set_file] {
    int held = -1;
    if (cert_util_lock(&held, set_file.c_str()) == 0) return 0;
    const cert_util_lock_status status = cert_util_lock_last_status();
    if (status.refusal == CERT_UTIL_LOCK_DENIED && status.error != EACCES) return 50;
    return 10 + static_cast<int>(status.refusal);
  };
  EXPECT_EQ(testing_support::run_as(1234, kCertGroup, try_lock), 0);
  EXPECT_EQ(testing_support::run_as(1235, 1235, try_lock), 0);
  ASSERT_EQ(chmod(lock_file().c_str(), 0640), 0);
  EXPECT_EQ(testing_support::run_as(1234, kCertGroup, try_lock), 0);
  EXPECT_EQ(testing_support::run_as(1235, 1235, try_lock), 10 + CERT_UTIL_LOCK_DENIED);
  EXPECT_TRUE(other_process_locks(lock_file()));
}

}  // namespace
