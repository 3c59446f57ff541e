// The set directory below the certificate root: its parent, its owner, and
// every way of failing to make it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cert_util.h"
#include "log_capture.h"
#include "posix_faults.h"
#include "rozeduzari.h"
#include "sets_fixture.h"
#include "vevaroderov_control.h"

namespace sets_test {
namespace {

using testing_support::LogCapture;
using testing_support::recorded_code;
using testing_support::recorded_message;

// Not root's uid 0, so an entry whose owner was never changed shows as 0:0 and can't pass for one
// given to kOwner.
constexpr int kOwner = 4321;
constexpr char kParent[] = "event/client/http";

// Holds both ids in one value, so that one EXPECT_EQ checks uid and gid together and a mismatch
// prints as, say, 4321:0.
struct Owner {
  long uid;
  long gid;
  bool operator==(const Owner &other) const { return uid == other.uid && gid == other.gid; }
};
std::ostream &operator<<(std::ostream &out, const Owner &owner) {
  return out << owner.uid << ":" << owner.gid;
}

// Owner of the entry itself (a link is not followed); -1:-1 when missing.
Owner owner_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {-1, -1};
  return {static_cast<long>(st.st_uid), static_cast<long>(st.st_gid)};
}

// With lstat a link to a directory counts as false, and so does a missing path.
bool is_directory(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string with_error(const std::string &format_head, const std::string &path, int error) {
  return format_head + " '" + path + "': " + std::strerror(error);
}

// Changing owners needs root; the server mode gives new sets kOwner.
class ProvisionTest : public SetsTest {
 protected:
  // The skip comes first and returns at once, so without root neither the base SetUp nor the umask
  // change has happened. Both files have to be written before cert_set_init_server opens the
  // registry.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories other owners";
    SetsTest::SetUp();
    // Fixes the mode bits that mkdir leaves, whatever mask the test was started with: 0750 and
    // 0755 both pass 022 unchanged.
    saved_umask_ = umask(022);
    write_properties(kProperties);
    write_set_file(testing_support::kSetFileWithoutSets);
    ASSERT_EQ(cert_set_init_server(kOwner), 0);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp. There saved_umask_ is still 0, and restoring it
    // would clear the process's mask.
    if (geteuid() != 0) return;
    umask(saved_umask_);
    SetsTest::TearDown();
  }

  // No separator is added here, so cert_root() has to end in a slash.
  std::string parent() const { return cert_root() + kParent; }
  // The parent made beforehand, as another program would have made it.
  void make_parent(uid_t uid, gid_t gid) const {
    // Succeeds as well when the directory is already there, so a second call in one test just
    // changes the owner.
    ASSERT_EQ(g_mkdir_with_parents(parent().c_str(), 0755), 0);
    ASSERT_EQ(chown(parent().c_str(), uid, gid), 0);
  }

 private:
  mode_t saved_umask_ = 0;
};

// Starts with nothing below the root: one call makes the parent and the directory 0, and gives
// both to kOwner with group 0.
TEST_F(ProvisionTest, NewParentAndSetDirectory) {
  LogCapture log;
  CertSet *set = cert_set_init_set("n", "event", "client", "http");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(owner_of(parent()), (Owner{kOwner, 0}));
  const std::string dir = parent() + "/0";
  ASSERT_TRUE(is_directory(dir));
  EXPECT_EQ(owner_of(dir), (Owner{kOwner, 0}));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so none of them may
  // be set either.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(recorded_code(), 0);
}

// A directory 0 left on disk is taken over, not stepped past: the set still gets number 0, the
// owner goes from 99:98 to 4321:0, and nothing is logged.
TEST_F(ProvisionTest, ExistingSetDirectoryTakesTheParentsOwner) {
  make_parent(kOwner, 0);
  const std::string dir = parent() + "/0";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), 99, 98), 0);
  LogCapture log;
  CertSet *set = cert_set_init_set("n", "event", "client", "http");
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->path, "event/client/http/0");
  EXPECT_EQ(owner_of(dir), (Owner{kOwner, 0}));
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(recorded_code(), 0);
}

// One row has the wrong uid, the other the right uid with the wrong gid, and either is enough to
// refuse the parent. The set is registered all the same; the refusal is only a warning, with no
// error recorded and nothing made below the parent.
TEST_F(ProvisionTest, ParentOfAnotherOwnerIsLeftAlone) {
  const Owner foreign[] = {{1234, 0}, {kOwner, 55}};
  int n = 0;
  for (const Owner &owner : foreign) {
    SCOPED_TRACE(testing::Message() << owner);
    make_parent(owner.uid, owner.gid);
    // Both rounds share one registry, so each needs a name of its own: n0, then n1.
    const std::string name = "n" + std::to_string(n++);
    LogCapture log;
    CertSet *set = cert_set_init_set(name.c_str(), "event", "client", "http");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(cert_set_lookup(name.c_str()), set);
    EXPECT_TRUE(log.warnings_are({"Cannot create path event/client/http: owned by other user"}));
    EXPECT_EQ(recorded_code(), 0);
    EXPECT_TRUE(directory_is_empty(parent()));
    EXPECT_EQ(owner_of(parent()), owner);
  }
}

// The set comes back and can be looked up even though no directory was made for it. As with a
// foreign owner, the failure is logged but not recorded.
TEST_F(ProvisionTest, ParentThatCannotBeAdded) {
  cert_util_control_fail("cert_util_add_target_dir", 1);
  LogCapture log;
  CertSet *set = cert_set_init_set("n", "event", "client", "http");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(cert_set_lookup("n"), set);
  EXPECT_TRUE(log.warnings_are({"Cannot create path event/client/http: cannot create dir"}));
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_TRUE(directory_is_empty(cert_root()));
}

// Calls of function that the host utility makes itself while it checks an
// existing parent, so that a fault can be aimed past them at the library's.
int host_calls(const char *function) {
  // The resets on both sides keep earlier calls out of this count, and keep these calls out of the
  // count for the fault armed next.
  posix_fault_reset();
  int uid = -1;
  int gid = -1;
  EXPECT_TRUE(cert_util_target_dir_exists(kParent));
  cert_util_target_dir_get_owner(kParent, &uid, &gid);
  const int calls = posix_fault_calls(function);
  posix_fault_reset();
  return calls;
}

// Chooses the expected message, not the call that fails: a failed open of the set directory is
// reported as an ownership failure, so it is listed under chown.
enum class Step { create, stat, chown };

struct SystemFault {
  const char *what;
  const char *function;
  int nth;  // among the library's own calls of function
  int error;
  Step step;
  bool made;  // the set directory exists afterwards
};

// openat: the three components of the parent, then the set directory.
constexpr SystemFault kSystemFaults[] = {
    {"mkdir", "mkdirat", 1, EACCES, Step::create, false},
    {"walk to the function", "openat", 1, ENOENT, Step::stat, false},
    {"walk to the service", "openat", 3, ELOOP, Step::stat, false},
    {"stat of the parent", "fstat", 1, EIO, Step::stat, true},
    {"open of the set directory", "openat", 4, EMFILE, Step::chown, true},
    {"chown", "fchown", 1, EPERM, Step::chown, true},
};

// Runs every row against one registry and one parent. Unlike a refused parent, a failed system
// call is both logged and recorded with code 1, yet the set is still registered.
TEST_F(ProvisionTest, SystemCallFailures) {
  make_parent(kOwner, 0);
  int n = 0;
  for (const SystemFault &fault : kSystemFaults) {
    SCOPED_TRACE(fault.what);
    cert_util_control_clear_error();
    const std::string name = "n" + std::to_string(n++);
    // The arguments are evaluated before the fault is armed, so the resets inside host_calls can't
    // disarm it. If the host made 2 calls of fstat, nth 1 would aim at the third.
    posix_fault_arm(fault.function, host_calls(fault.function) + fault.nth, fault.error);
    LogCapture log;
    CertSet *set = cert_set_init_set(name.c_str(), "event", "client", "http");
    // Disarmed before the checks, which make system calls of their own.
    posix_fault_reset();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(cert_set_lookup(name.c_str()), set);
    // The path is read back from the set, because sets of earlier rows are still registered under
    // the same parent.
    const std::string dir = cert_root() + set->path;
    std::string message;
    switch (fault.step) {
      case Step::create:
        message = with_error("Failed to create directory", dir, fault.error);
        break;
      case Step::stat:
        message = with_error("Failed to stat directory", parent(), fault.error);
        break;
      case Step::chown:
        message = with_error("Failed to set ownership on directory", dir, fault.error);
        break;
    }
    EXPECT_TRUE(log.warnings_are({message})) << message;
    EXPECT_EQ(recorded_code(), 1);
    EXPECT_EQ(recorded_message(), message);
    // The directory is made only once the parent is reached, and never undone.
    EXPECT_EQ(is_directory(dir), fault.made);
    if (fault.made) {
      // The test runs as root, so a directory whose change of owner failed keeps the 0:0 it was
      // made with.
      EXPECT_EQ(owner_of(dir), (Owner{0, 0}));
    }
  }
}

enum class Planted { link_to_file, link_to_directory, file };

// What is planted at the set directory's path, and the errno whose text ends the expected warning.
struct PlantCase {
  const char *what;
  Planted planted;
  int error;
};

constexpr PlantCase kPlantCases[] = {
    // A link opened as a directory without following it is "not a directory".
    {"link to a file outside the root", Planted::link_to_file, ENOTDIR},
    {"link to a directory outside the root", Planted::link_to_directory, ENOTDIR},
    {"regular file", Planted::file, ENOTDIR},
};

// Whatever stands where the set directory goes, nothing but a directory of
// its own gets the set's owner.
TEST_F(ProvisionTest, EntryPlantedInPlaceOfTheSetDirectory) {
  make_parent(kOwner, 0);
  for (const PlantCase &c : kPlantCases) {
    SCOPED_TRACE(c.what);
    // A fresh registry in each round lets the name n be used again and brings the number back to
    // 0, where the entry is planted. The ASSERT_STREQ on the path below confirms that it was met.
    cert_set_destroy();
    ASSERT_EQ(cert_set_init_server(kOwner), 0);
    cert_util_control_clear_error();
    const std::string dir = parent() + "/0";
    const std::string outside = base() + "/outside";
    testing_support::remove_tree(dir);
    testing_support::remove_tree(outside);
    if (c.planted == Planted::link_to_directory) {
      ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    } else {
      testing_support::write_file(outside, "secret");
    }
    // Owner 777:778 is set while the entry still stands outside; the rename keeps it, and a link
    // leads to it.
    ASSERT_EQ(chown(outside.c_str(), 777, 778), 0);
    if (c.planted == Planted::file) {
      ASSERT_EQ(rename(outside.c_str(), dir.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(outside.c_str(), dir.c_str()), 0);
    }
    LogCapture log;
    CertSet *set = cert_set_init_set("n", "event", "client", "http");
    ASSERT_NE(set, nullptr);
    ASSERT_STREQ(set->path, "event/client/http/0");
    const std::string message = with_error("Failed to set ownership on directory", dir, c.error);
    EXPECT_TRUE(log.warnings_are({message})) << message;
    EXPECT_EQ(recorded_message(), message);
    EXPECT_EQ(recorded_code(), 1);
    // After the rename nothing is left at outside, so the planted file is checked at its new
    // place. A change of owner that got through would show 4321:0 here.
    const std::string target = c.planted == Planted::file ? dir : outside;
    EXPECT_EQ(owner_of(target), (Owner{777, 778}));
  }
}

}  // namespace
}  // namespace sets_test
