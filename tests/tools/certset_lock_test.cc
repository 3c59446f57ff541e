// What certset says when it cannot take the registry lock, or when the
// certificate root is a link: the path, the system's reason and exit status
// 1; status 3 is kept for a lock that another process holds too long
// (certset_query_test).
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "as_user.h"
#include "certset_fixture.h"
#include "certsvc_process.h"
#include "host_fixture.h"

namespace certset_test {
namespace {

struct LockRefusal {
  const char *name;
  // Plants the obstacle below the base directory of a made registry; the
  // --root to run with.
  std::function<std::string(const std::string &base)> plant;
  const char *err;  // "@BASE@" stands for the test's base directory
};

void PrintTo(const LockRefusal &c, std::ostream *os) { *os << c.name; }

std::string planted_lock(const std::string &base, int (*make)(const char *)) {
  const std::string lock = base + "/cert_set.conf.lock";
  EXPECT_EQ(unlink(lock.c_str()), 0);
  EXPECT_EQ(make(lock.c_str()), 0);
  return base;
}

const LockRefusal kLockRefusals[] = {
    {"no base directory", [](const std::string &base) { return base + "/missing"; },
     "certset: list: no registry at @BASE@/missing: No such file or directory "
     "(run 'certset init @BASE@/missing') (code 1)\n"},
    {"no directory above the base", [](const std::string &base) { return base + "/a/b"; },
     "certset: list: no registry at @BASE@/a/b: No such file or directory "
     "(run 'certset init @BASE@/a/b') (code 1)\n"},
    {"base is a file", [](const std::string &base) { return base + "/cert_set.conf"; },
     "certset: list: no registry at @BASE@/cert_set.conf: Not a directory "
     "(run 'certset init @BASE@/cert_set.conf') (code 1)\n"},
    {"link at the lock path",
     [](const std::string &base) {
       return planted_lock(base, [](const char *lock) { return symlink("cert_set.conf", lock); });
     },
     "certset: list: the registry lock '@BASE@/cert_set.conf.lock' is a symbolic link, which is "
     "never followed: Too many levels of symbolic links (code 1)\n"},
    {"directory at the lock path",
     [](const std::string &base) {
       return planted_lock(base, [](const char *lock) { return mkdir(lock, 0755); });
     },
     "certset: list: the registry lock '@BASE@/cert_set.conf.lock' is not a regular file: Is a "
     "directory (code 1)\n"},
};

class LockRefusalTest : public CertsetTest, public testing::WithParamInterface<LockRefusal> {};

TEST_P(LockRefusalTest, NamesThePathAndTheReasonAndExitsOne) {
  make_registry();
  const std::string root = GetParam().plant(base());
  const Outcome run = run_certset({"--root", root, "list"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, with_base(GetParam().err));
  EXPECT_EQ(read_set_file(), kSets);
}

INSTANTIATE_TEST_SUITE_P(Certset, LockRefusalTest, testing::ValuesIn(kLockRefusals),
                         [](const testing::TestParamInfo<LockRefusal> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!g_ascii_isalnum(c)) c = '_';
                           return name;
                         });

class CertsetLockTest : public CertsetTest {
 protected:
  void SetUp() override {
    if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as other users";
    const std::string unreachable = certset_unreachable();
    if (!unreachable.empty()) GTEST_SKIP() << "certset cannot run as another user: " << unreachable;
    CertsetTest::SetUp();
    ASSERT_EQ(chmod(base().c_str(), 0755), 0);
  }
};

// Every user reads the registry (set file and lock file 0644), and only
// root writes it: a user who may not open the lock file (an administrator
// closed it) is told so, and a plain user's save says who writes the files.
TEST_F(CertsetLockTest, AnyUserReadsTheRegistryOnlyRootWritesIt) {
  constexpr gid_t kCertGroup = 4321;
  const Env cert_group = {{"VEVARODEROV_GID_CERT", std::to_string(kCertGroup)}};
  write_properties(kProperties);
  ASSERT_EQ(certset({"init"}, cert_group).status, 0);
  ASSERT_EQ(server({"save"}, cert_group).status, 0);  // the set file to the cert group

  const User other{1234, 1234};
  const Outcome listed = run_certset({"--root", base(), "list"}, cert_group, &other);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, "no certificate sets\n");

  // The base directory is root's, 0755, and the library gives no reason:
  // certset finds it.
  const Outcome saved = run_certset({"--root", base(), "save"}, cert_group, &other);
  EXPECT_EQ(saved.status, 2);
  EXPECT_EQ(saved.err, with_base("certset: save: the set file was not saved (code 1)\n"
                                 "certset: hint: the set file is written as a new file in "
                                 "'@BASE@' (uid 0, group root, mode 0755), which uid 1234 may "
                                 "not write (Permission denied): only root and the certificate "
                                 "service's user write the registry's files; a set owner's "
                                 "create, set, remove and delete go to the certificate "
                                 "service, which makes them\n"));

  ASSERT_EQ(chmod((set_file_path() + ".lock").c_str(), 0640), 0);
  const Outcome refused = run_certset({"--root", base(), "list"}, cert_group, &other);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, with_base("certset: list: the registry lock '@BASE@/cert_set.conf.lock' "
                                   "may not be opened: Permission denied (code 1)\n"
                                   "certset: hint: '@BASE@/cert_set.conf.lock' (uid 0, group "
                                   "4321, mode 0640) is open to its owner and group only as its "
                                   "mode says; only root and the certificate service's user "
                                   "write the registry's files; a set owner's create, set, "
                                   "remove and delete go to the certificate service, which "
                                   "makes them\n"));
}

// A plain user's own registry, in a directory of its own: each save gives
// the set file the group it has (the user's), not group 0, which the user
// could not give it.
TEST_F(CertsetLockTest, PlainUsersOwnRegistryCommits) {
  const User user{1242, 1242};
  const std::string own = base() + "/own";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(chown(own.c_str(), user.uid, user.gid), 0);
  const auto as_user = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", own + "/reg", "--server", std::to_string(user.uid)});
    return run_certset(args, {}, &user);
  };
  // The user reads its properties file from a place of its own: the
  // checkout may be one that only root can enter.
  const std::string properties = own + "/properties.conf";
  testing_support::write_file(properties, testing_support::read_file(EXAMPLE_PROPERTIES));
  ASSERT_EQ(chown(properties.c_str(), user.uid, user.gid), 0);
  const Outcome init = run_certset({"init", own + "/reg", "--properties", properties}, {}, &user);
  ASSERT_EQ(init.status, 0) << init.err;
  const Outcome create = as_user({"create", "mine", "web", "server", "https"});
  EXPECT_EQ(create.status, 0) << create.err;
  const Outcome set = as_user({"set", "mine", "--cert", "device-key"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  struct stat st;
  ASSERT_EQ(stat((own + "/reg/cert_set.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  EXPECT_EQ(as_user({"check"}).status, 0);
}

// A certificate root that is a link: followed when root made it, as a system
// image does; otherwise nothing is made or enabled through it, and each
// command says why.
class LinkedRootTest : public CertsetTest {
 protected:
  void SetUp() override {
    CertsetTest::SetUp();
    make_registry();
    outside_ = base() + "/outside";
    std::string root = cert_root();
    root.pop_back();
    ASSERT_EQ(rename(root.c_str(), outside_.c_str()), 0);
    ASSERT_EQ(symlink("outside", root.c_str()), 0);
    link_ = root;
  }
  void own_link(uid_t uid) { ASSERT_EQ(lchown(link_.c_str(), uid, uid), 0); }
  // Every entry below the link's target, with its type.
  std::vector<std::string> outside_tree() const {
    std::vector<std::string> out;
    list(outside_, "", &out);
    return out;
  }

 private:
  static void list(const std::string &dir, const std::string &prefix,
                   std::vector<std::string> *out) {
    GDir *handle = g_dir_open(dir.c_str(), 0, nullptr);
    if (handle == nullptr) return;
    while (const char *name = g_dir_read_name(handle)) {
      const std::string path = dir + "/" + name;
      out->push_back(prefix + name);
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) list(path, prefix + name + "/", out);
    }
    g_dir_close(handle);
    std::sort(out->begin(), out->end());
  }
  std::string outside_;
  std::string link_;
};

TEST_F(LinkedRootTest, LinkOfASetOwnerIsRefusedAndEachCommandSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(own_link(4242));
  const std::vector<std::string> before = outside_tree();
  const std::string refusal = with_base(
      "the certificate root '@BASE@/certs' is a symbolic link that uid 4242 owns, which is never "
      "followed (only root's or the service's user's is) (code 1)\n");

  const Outcome create = server({"create", "mail", "event", "client", "smtp"});
  EXPECT_EQ(create.status, 2);
  EXPECT_EQ(create.err, with_base("certset: create: the directory of mail "
                                  "(@BASE@/certs/event/client/smtp/0/) was not made: ") +
                            refusal);

  const Outcome set = server({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err, "certset: set: nothing was enabled or disabled: " + refusal);

  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "certset: check: " + refusal);
  // Trouble, as for every other command, and no word of a directory to make
  // through the link.
  for (const std::vector<std::string> &repair :
       {std::vector<std::string>{"repair"}, {"repair", "--dry-run"}}) {
    for (const bool as_root : {false, true}) {
      const Outcome run = as_root ? server(repair) : certset(repair);
      EXPECT_EQ(run.status, 2) << run.out;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "certset: repair: " + refusal);
    }
  }
  EXPECT_EQ(outside_tree(), before);
}

TEST_F(LinkedRootTest, LinkOfRootIsFollowed) {
  const Outcome create = server({"create", "mail", "event", "client", "smtp"});
  EXPECT_EQ(create.status, 0) << create.err;
  const Outcome set = server({"set", "web", "--cert", "web server cert"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("applied directly"), std::string::npos) << set.out;
  const Outcome check = certset({"check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::vector<std::string> tree = outside_tree();
  EXPECT_NE(std::find(tree.begin(), tree.end(), "event/client/smtp/0"), tree.end());
  EXPECT_NE(std::find(tree.begin(), tree.end(), "web/server/https/0/web%20server%20cert"),
            tree.end());
}

}  // namespace
}  // namespace certset_test
