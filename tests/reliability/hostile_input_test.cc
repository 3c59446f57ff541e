// Files and names made to do harm: links planted where the library walks,
// set paths that point out of the certificate root, names the key-file
// format cannot carry, huge ids and lists, cut and misplaced files. Each
// attack has the outcome that must hold; a canary tree outside the root
// must come through every one of them unchanged.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../host_util/scoped_env.h"
#include "as_user.h"
#include "host_fixture.h"
#include "log_capture.h"
#include "platform/cert_enable.h"
#include "platform/cert_util.h"
#include "platform/keyfile_codec.h"
#include "posix_faults.h"
#include "registry_text.h"
#include "rozeduzari.h"
#include "run_counts.h"
#include "vedevizevuZ_control.h"
#include "vevaroderov_control.h"
#include "vevaroderov_lock.h"

namespace reliability {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

const char kProperties[] =
    "[c1]\ntype=cert\n[c2]\ntype=cert\n[c%201]\ntype=cert\n"
    "[a1]\ntype=ca\n[t1]\ntype=trusted\n";

// The uid that sets of the attacked registry get, so that a followed link
// would show in the owner of what it reaches.
constexpr int kSetOwner = 4242;

// ---- Small helpers ---------------------------------------------------------

void make_dirs(const std::string &path) { ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0755), 0); }

void make_file(const std::string &path, const std::string &text) {
  char *dir = g_path_get_dirname(path.c_str());
  make_dirs(dir);
  g_free(dir);
  testing_support::write_file(path, text);
}

void make_link(const std::string &target, const std::string &link) {
  char *dir = g_path_get_dirname(link.c_str());
  make_dirs(dir);
  g_free(dir);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Every entry below path with its type, mode, owner and contents (or link
// target), without following links.
void describe_tree(const std::string &path, const std::string &name, std::string *out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *out += name + " absent\n";
    return;
  }
  *out += name + " mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) +
          ":" + std::to_string(st.st_gid);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    *out += " -> " + std::string(target, n > 0 ? n : 0) + "\n";
  } else if (S_ISREG(st.st_mode)) {
    *out += " \"" + testing_support::read_file(path) + "\"\n";
  } else if (S_ISDIR(st.st_mode)) {
    *out += "\n";
    std::vector<std::string> entries;
    if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char *entry = g_dir_read_name(dir)) entries.push_back(entry);
      g_dir_close(dir);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string &entry : entries)
      describe_tree(path + "/" + entry, name + "/" + entry, out);
  } else {
    *out += " special\n";
  }
}

std::string tree(const std::string &path) {
  std::string out;
  describe_tree(path, ".", &out);
  return out;
}

// The names in a directory, sorted.
std::vector<std::string> entries_of(const std::string &path) {
  std::vector<std::string> names;
  if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(dir)) names.push_back(name);
    g_dir_close(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

char **ids(std::initializer_list<const char *> list, std::vector<const char *> *storage) {
  storage->assign(list.begin(), list.end());
  storage->push_back(nullptr);
  return const_cast<char **>(storage->data());
}

std::vector<std::string> strings(char **vector) {
  std::vector<std::string> out;
  for (char **s = vector; s != nullptr && *s != nullptr; ++s) out.push_back(*s);
  return out;
}

// Replaces a set's cert list and commits the change; the commit's result.
int commit_cert_list(const char *name, std::initializer_list<const char *> list) {
  CertSet *set = cert_set_lookup(name);
  if (set == nullptr) return -1;
  CertSet *before = cert_set_copy_set(set);
  std::vector<const char *> storage;
  int result = cert_set_insert_cert(set, ids(list, &storage));
  if (result == 0) {
    int updated = 0;
    result = cert_set_write(before, set, &updated);
  }
  cert_set_destroy_set(before);
  return result;
}

int delete_set(const char *name) {
  CertSet *set = cert_set_lookup(name);
  int result = cert_set_exit_flexible_set(&set);
  return result == 0 && set == nullptr ? 0 : 1;
}

// A parameterised case's name in a test name: its words joined by '_'.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    std::string name = info.param.name;
    for (char &c : name)
      if (!g_ascii_isalnum(c)) c = '_';
    return name;
  }
};

struct Paths {
  std::string base;
  std::string root;     // the certificate root, with its final "/"
  std::string outside;  // the canary tree, beside the root
  std::string set_file;
  const testing_support::LogCapture *log;
};

bool logged(const Paths &p, const std::string &line) {
  const std::vector<std::string> lines = p.log->messages();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HostileTest : public testing_support::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    write_properties(kProperties);
    // Entries named like enabled ids, so that a disable that got out would
    // remove one; a file and a directory a followed link would reach.
    make_file(outside() + "/dir/c1", "");
    make_file(outside() + "/dir/a1", "");
    make_file(outside() + "/dir/keep", "keep");
    make_file(outside() + "/dir/client/http/0/c1", "");
    make_file(outside() + "/file", "[x]\npath=app/server/web/0\n");
    ASSERT_EQ(chmod((outside() + "/file").c_str(), 0644), 0);
    canary_ = tree(outside());
  }

  void TearDown() override {
    EXPECT_EQ(tree(outside()), canary_) << "the tree outside the root changed";
    for (const auto &entry : log.entries())
      EXPECT_FALSE(entry.has_domain || entry.level != G_LOG_LEVEL_WARNING) << entry.message;
    HostTest::TearDown();
  }

  std::string outside() const { return base() + "/outside"; }
  Paths paths() const { return {base(), cert_root(), outside(), set_file_path(), &log}; }

  testing_support::LogCapture log;

 private:
  std::string canary_;
};

// ---- Planted links ---------------------------------------------------------

// A set "web" whose directory function/client/http/0 a planted link would
// put outside the root.
void write_linked_set(const Paths &p, const std::string &function) {
  testing_support::write_file(
      p.set_file, "[web]\npath=" + function + "/client/http/0\ncert=c1;\nca=a1;\nuid=0\n");
}

// A new set under the same base, enabling and disabling for web's path
// directly and through a commit, and web's deletion: all are refused there.
void attack_linked_set(const Paths &p, const std::string &function) {
  const std::string path = function + "/client/http/0";
  ASSERT_EQ(cert_set_init_server(0), 0);
  CertSet *set = cert_set_init_set("new", function.c_str(), "client", "http");
  ASSERT_NE(set, nullptr);  // registered without a directory
  EXPECT_EQ(recorded_code(), 0);
  EXPECT_TRUE(logged(p, "Cannot create path " + function + "/client/http: cannot create dir"));
  EXPECT_NE(cert_enable("c2", path.c_str()), 0);
  EXPECT_NE(cert_disable("c1", path.c_str()), 0);
  EXPECT_EQ(commit_cert_list("web", {"c2"}), 0);  // disable c1, enable c2 there: refused
  EXPECT_EQ(delete_set("web"), 0);
}

struct LinkAttack {
  const char *name;
  std::function<void(const Paths &)> plant;
  std::function<void(const Paths &)> attack;  // with the outcome that must hold
};

void PrintTo(const LinkAttack &a, std::ostream *out) { *out << a.name; }

const LinkAttack kLinkAttacks[] = {
    {"set directory",
     [](const Paths &p) {
       make_dirs(p.root + "event/client/http");
       ASSERT_EQ(chown((p.root + "event/client/http").c_str(), kSetOwner, 0), 0);
       make_link(p.outside + "/dir", p.root + "event/client/http/0");
       testing_support::write_file(p.set_file, testing_support::kSetFileWithoutSets);
     },
     [](const Paths &p) {
       ASSERT_EQ(cert_set_init_server(kSetOwner), 0);
       CertSet *set = cert_set_init_set("web", "event", "client", "http");
       ASSERT_NE(set, nullptr);
       EXPECT_STREQ(set->path, "event/client/http/0");
       // The link is not given to the set's owner.
       EXPECT_EQ(recorded_code(), 1);
       EXPECT_EQ(
           recorded_message().rfind(
               "Failed to set ownership on directory '" + p.root + "event/client/http/0': ", 0),
           0u)
           << recorded_message();
       int updated = 0;
       EXPECT_EQ(cert_set_write(nullptr, set, &updated), 0);  // enables a1 there: refused
       EXPECT_EQ(commit_cert_list("web", {"c2"}), 0);
       EXPECT_EQ(delete_set("web"), 0);
     }},
    {"set file", [](const Paths &p) { make_link(p.outside + "/file", p.set_file); },
     [](const Paths &p) {
       ASSERT_EQ(cert_set_init_server(0), 0);
       EXPECT_NE(cert_set_lookup("x"), nullptr);  // read through the link
       int updated = 0;
       ASSERT_EQ(cert_set_write(nullptr, nullptr, &updated), 0);
       // The save put a file of its own in the link's place.
       struct stat st;
       ASSERT_EQ(lstat(p.set_file.c_str(), &st), 0);
       EXPECT_TRUE(S_ISREG(st.st_mode));
       EXPECT_EQ(st.st_mode & 07777, 0644u);
       std::optional<SetLines> sets = set_file_sets(p.set_file);
       ASSERT_TRUE(sets);
       EXPECT_EQ(sets->count("x"), 1u);
     }},
    {"lock file to a missing file",
     [](const Paths &p) {
       make_link(p.outside + "/lock", p.set_file + ".lock");
       testing_support::write_file(p.set_file, testing_support::kSetFileWithoutSets);
     },
     [](const Paths &) {
       EXPECT_EQ(cert_set_init_server(0), 1);
       EXPECT_EQ(recorded_code(), 0);  // a refused lock is not reported
       EXPECT_EQ(cert_set_size(), 0u);
       EXPECT_EQ(cert_util_lock_last_status().refusal, CERT_UTIL_LOCK_NOT_REGULAR);
     }},
    {"lock file to a file",
     [](const Paths &p) {
       make_link(p.outside + "/file", p.set_file + ".lock");
       testing_support::write_file(p.set_file, testing_support::kSetFileWithoutSets);
     },
     [](const Paths &) {
       EXPECT_EQ(cert_set_init(0), 1);
       EXPECT_EQ(recorded_code(), 0);
       EXPECT_EQ(cert_util_lock_last_status().refusal, CERT_UTIL_LOCK_NOT_REGULAR);
     }},
    {"certificate root linked by a set owner",
     [](const Paths &p) {
       const std::string root = p.root.substr(0, p.root.size() - 1);
       ASSERT_EQ(rmdir(root.c_str()), 0);
       make_link(p.outside, root);
       ASSERT_EQ(lchown(root.c_str(), kSetOwner, kSetOwner), 0);
       // Through the link, the set's directory would be outside/dir/client/http/0.
       write_linked_set(p, "dir");
     },
     [](const Paths &p) { attack_linked_set(p, "dir"); }},
    {"directory on the way to a set",
     [](const Paths &p) {
       make_link(p.outside + "/dir", p.root + "event");
       write_linked_set(p, "event");
     },
     [](const Paths &p) { attack_linked_set(p, "event"); }},
};

class LinkAttackTest : public HostileTest, public ::testing::WithParamInterface<LinkAttack> {};

TEST_P(LinkAttackTest, NothingOutsideTheRootIsTouched) {
  ASSERT_NO_FATAL_FAILURE(GetParam().plant(paths()));
  GetParam().attack(paths());
}

INSTANTIATE_TEST_SUITE_P(Attacks, LinkAttackTest, ::testing::ValuesIn(kLinkAttacks), CaseName());

// A certificate root that is a link is followed when root or the service's
// user made it, as a system image does (a read-only root file system that
// points into a data partition); one that a set owner made is refused, as
// every link below the root is.
struct RootLink {
  const char *name;
  uid_t owner;
  bool followed;
};

void PrintTo(const RootLink &l, std::ostream *out) { *out << l.name; }

constexpr uid_t kServiceUser = 4343;

const RootLink kRootLinks[] = {
    {"made by root", 0, true},
    {"made by the service's user", kServiceUser, true},
    {"made by a set owner", kSetOwner, false},
};

class RootLinkTest : public HostileTest, public ::testing::WithParamInterface<RootLink> {};

TEST_P(RootLinkTest, FollowedOnlyWhenRootOrTheServiceMadeIt) {
  const RootLink &l = GetParam();
  ScopedEnv service_user("VEVARODEROV_UID_WSD", std::to_string(kServiceUser).c_str());
  const std::string data = base() + "/data";
  make_dirs(data);
  const std::string root = cert_root().substr(0, cert_root().size() - 1);
  ASSERT_EQ(rmdir(root.c_str()), 0);
  make_link(data, root);
  ASSERT_EQ(lchown(root.c_str(), l.owner, l.owner), 0);
  write_linked_set(paths(), "event");

  ASSERT_EQ(cert_set_init_server(0), 0);
  CertSet *set = cert_set_init_set("mail", "event", "client", "smtp");
  ASSERT_NE(set, nullptr);
  const std::string dir = data + "/event/client/smtp/0";
  if (l.followed) {
    EXPECT_EQ(recorded_code(), 0) << recorded_message();
    EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_EQ(cert_enable("c1", "event/client/smtp/0"), 0);
    EXPECT_TRUE(g_file_test((dir + "/c1").c_str(), G_FILE_TEST_IS_REGULAR));
    EXPECT_EQ(cert_util_rm_target_dir("event/client/smtp/0"), 0);
  } else {
    EXPECT_TRUE(logged(paths(), "Cannot create path event/client/smtp: cannot create dir"));
    EXPECT_NE(cert_enable("c1", "event/client/smtp/0"), 0);
    EXPECT_NE(cert_util_rm_target_dir("event/client/smtp"), 0);
    EXPECT_FALSE(g_file_test((data + "/event").c_str(), G_FILE_TEST_EXISTS));
  }
  EXPECT_FALSE(g_file_test(dir.c_str(), G_FILE_TEST_EXISTS));
}

INSTANTIATE_TEST_SUITE_P(Links, RootLinkTest, ::testing::ValuesIn(kRootLinks), CaseName());

// ---- Set owners against each other -------------------------------------------

// A set owner with a shell of its own, who tries to take over the directories
// that root's set lies in, or its own set's base, from which it could swap
// its set directory for one it prepared.
constexpr uid_t kIntruder = 1234;

struct OwnerAttack {
  const char *name;
  std::function<int(const Paths &)> call;  // run as kIntruder: 0, or -1 with errno
};

void PrintTo(const OwnerAttack &a, std::ostream *out) { *out << a.name; }

int make_entry(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd < 0 ? -1 : close(fd);
}

const OwnerAttack kOwnerAttacks[] = {
    {"rename the actor directory of another set",
     [](const Paths &p) {
       return rename((p.root + "event/server").c_str(), (p.root + "event/server.hidden").c_str());
     }},
    {"rename the function directory",
     [](const Paths &p) { return rename((p.root + "event").c_str(), (p.root + "e2").c_str()); }},
    {"rename its own base",
     [](const Paths &p) {
       return rename((p.root + "event/client/http").c_str(),
                     (p.root + "event/client/http.hidden").c_str());
     }},
    {"make an actor directory beside another set's",
     [](const Paths &p) { return mkdir((p.root + "event/server2").c_str(), 0755); }},
    {"replace another set's base",
     [](const Paths &p) { return rmdir((p.root + "event/server/http").c_str()); }},
    {"plant an entry in another set's directory",
     [](const Paths &p) { return make_entry(p.root + "event/server/http/0/evil%20ca"); }},
    {"plant a directory in the certificate root",
     [](const Paths &p) { return mkdir((p.root + "app").c_str(), 0755); }},
};

class OwnerAttackTest : public HostileTest, public ::testing::WithParamInterface<OwnerAttack> {
 protected:
  void SetUp() override {
    if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as a set owner";
    HostileTest::SetUp();
  }
  void TearDown() override {
    if (testing_support::can_change_ids()) HostileTest::TearDown();
  }
};

// The intruder's set is made first, so that the directories above it are
// new; root's set under the same function follows. Each attack is refused by
// the file system, while the intruder still may write into its own set
// directory; root's commit then writes only into root's own directory.
TEST_P(OwnerAttackTest, RefusedByTheFileSystem) {
  const Paths p = paths();
  ASSERT_EQ(chmod(p.base.c_str(), 0755), 0);
  write_set_file(testing_support::kSetFileWithoutSets);
  int updated = 0;
  ASSERT_EQ(cert_set_init_server(static_cast<int>(kIntruder)), 0);
  CertSet *web = cert_set_init_set("web", "event", "client", "http");
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(cert_set_write(nullptr, web, &updated), 0) << recorded_message();
  cert_set_destroy();
  ASSERT_EQ(cert_set_init_server(0), 0);
  CertSet *rootsrv = cert_set_init_set("rootsrv", "event", "server", "http");
  ASSERT_NE(rootsrv, nullptr);
  ASSERT_EQ(cert_set_write(nullptr, rootsrv, &updated), 0) << recorded_message();
  ASSERT_EQ(recorded_code(), 0) << recorded_message();

  const int error =
      testing_support::errno_as(kIntruder, kIntruder, [&p] { return GetParam().call(p); });
  EXPECT_TRUE(error == EACCES || error == EPERM) << "errno " << error << " " << g_strerror(error);
  EXPECT_EQ(
      testing_support::errno_as(kIntruder, kIntruder,
                                [&p] { return make_entry(p.root + "event/client/http/0/x"); }),
      0)
      << "the intruder reaches its own set directory";

  EXPECT_EQ(commit_cert_list("rootsrv", {"c1"}), 0) << recorded_message();
  const std::string dir = p.root + "event/server/http/0";
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  for (const char *above : {"event", "event/server", "event/server/http", "event/client"}) {
    ASSERT_EQ(lstat((p.root + above).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << above;
  }
  ASSERT_EQ(lstat((dir + "/c1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(entries_of(p.root), std::vector<std::string>{"event"});
  EXPECT_EQ(entries_of(p.root + "event"), (std::vector<std::string>{"client", "server"}));
  EXPECT_EQ(entries_of(p.root + "event/server"), std::vector<std::string>{"http"});
  EXPECT_EQ(entries_of(dir), std::vector<std::string>{"c1"});
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerAttackTest, ::testing::ValuesIn(kOwnerAttacks), CaseName());

// ---- Set paths that leave the root -------------------------------------------

struct EscapingPath {
  const char *name;
  std::function<std::string(const Paths &)> path;
};

void PrintTo(const EscapingPath &e, std::ostream *out) { *out << e.name; }

const EscapingPath kEscapingPaths[] = {
    {"dot dot", [](const Paths &) { return std::string("../outside/dir"); }},
    {"dot dot inside", [](const Paths &) { return std::string("event/../../outside/dir"); }},
    {"dot", [](const Paths &) { return std::string("./../outside/dir"); }},
    {"absolute", [](const Paths &p) { return p.outside + "/dir"; }},
    {"link component", [](const Paths &) { return std::string("lnk/outside/dir"); }},
    {"empty component", [](const Paths &) { return std::string("event//../../outside/dir"); }},
};

class EscapingPathTest : public HostileTest, public ::testing::WithParamInterface<EscapingPath> {};

// A set file that names such a path: committing the set's changes (enable
// and disable for its path) and deleting it (its directory, then disable
// every member) all stay below the root.
TEST_P(EscapingPathTest, EnableDisableAndDeleteStayBelowTheRoot) {
  const Paths p = paths();
  make_link(p.base, p.root + "lnk");
  const std::string path = GetParam().path(p);
  write_set_file("[evil]\npath=" + path + "\ncert=c1;\nca=a1;\nuid=0\n");
  ASSERT_EQ(cert_set_init_server(0), 0);
  ASSERT_STREQ(cert_set_get_path(cert_set_lookup("evil")), path.c_str());

  EXPECT_EQ(commit_cert_list("evil", {"c2"}), 0);
  EXPECT_EQ(delete_set("evil"), 0);
  EXPECT_EQ(cert_set_lookup("evil"), nullptr);
  EXPECT_FALSE(set_file_has_group("evil"));
}

INSTANTIATE_TEST_SUITE_P(Paths, EscapingPathTest, ::testing::ValuesIn(kEscapingPaths), CaseName());

// Ids that are dot names get no entry: enabling them cannot reach the set
// directory or its parent, disabling them takes no directory away.
TEST_F(HostileTest, DotIdsNameNoEntry) {
  write_properties(std::string(kProperties) + "[.]\ntype=cert\n[..]\ntype=cert\n");
  write_set_file("[web]\npath=app/server/web/0\nuid=0\n");
  const std::string dir = cert_root() + "app/server/web/0";
  make_file(dir + "/keep", "keep");
  const std::string root_before = tree(cert_root());
  ASSERT_EQ(cert_set_init_server(0), 0);

  EXPECT_EQ(commit_cert_list("web", {".", ".."}), 0);
  EXPECT_EQ(tree(cert_root()), root_before);
  EXPECT_EQ(commit_cert_list("web", {"c1"}), 0);  // disables both, enables c1
  EXPECT_EQ(testing_support::read_file(dir + "/keep"), "keep");
  EXPECT_TRUE(g_file_test((dir + "/c1").c_str(), G_FILE_TEST_IS_REGULAR));
}

// ---- Set names ---------------------------------------------------------------

struct SetName {
  const char *name;  // of the case
  const char *set_name;
  bool stored;  // a group name the set file can carry
};

void PrintTo(const SetName &n, std::ostream *out) { *out << n.name; }

const SetName kSetNames[] = {
    {"open bracket", "a[b", false},
    {"close bracket", "a]b", false},
    {"group header", "[x]", false},
    {"newline", "line\nbreak", false},
    {"carriage return", "cr\rname", false},
    {"tab", "tab\tname", false},
    {"not UTF-8", "bad\xff\xfe", false},
    {"cut UTF-8", "cut\xc3", false},
    {"equals sign", "a=b", true},
    {"comment mark", "#hash", true},
    {"leading blank", " lead", true},
    {"trailing blank", "trail ", true},
    {"list separator", "semi;colon", true},
    {"backslash", "back\\slash", true},
    {"UTF-8",
     "\xc3\xbc"
     "n\xc3\xaf"
     "code",
     true},
};

class SetNameTest : public HostileTest, public ::testing::WithParamInterface<SetName> {};

// A name is either refused at creation or survives commit and reload: a set
// never vanishes from the file behind the caller's back.
TEST_P(SetNameTest, RefusedOrStoredWhole) {
  const SetName &n = GetParam();
  write_set_file("[keep]\npath=app/server/web/0\nuid=0\n");
  ASSERT_EQ(cert_set_init_server(0), 0);
  CertSet *set = cert_set_init_set(n.set_name, "app", "server", "web");
  int updated = 0;
  if (!n.stored) {
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(recorded_code(), 13);
    EXPECT_EQ(cert_set_size(), 1u);
    EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 0);
    EXPECT_EQ(set_file_sets(set_file_path())->size(), 1u);
    return;
  }
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(cert_set_write(nullptr, set, &updated), 0) << recorded_message();
  const std::string path = set->path;
  cert_set_destroy();
  ASSERT_EQ(cert_set_init_server(0), 0);
  const CertSet *loaded = cert_set_lookup(n.set_name);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->path, path);
  EXPECT_EQ(cert_set_size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, SetNameTest, ::testing::ValuesIn(kSetNames), CaseName());

// ---- Size ----------------------------------------------------------------------

// An id of 1 MiB with bytes that the codec escapes, as a cert and as a CA
// shared into the client event sets.
TEST_F(HostileTest, MebibyteIdsSurviveCommitAndReload) {
  const std::string big_cert = std::string(1 << 20, 'x') + "/[ ;]\n\xc3\xa9";
  const std::string big_ca = "ca " + std::string(1 << 20, 'y');
  char *encoded = keyfile_encode(big_cert.c_str());
  ASSERT_NE(encoded, nullptr);
  write_properties(std::string(kProperties) + "[" + encoded + "]\ntype=cert\n");
  g_free(encoded);
  write_set_file("[web]\npath=event/client/http/0\nca=a1;\nuid=0\n");
  ASSERT_EQ(cert_set_init_server(0), 0);
  EXPECT_EQ(cert_set_is_cert(big_cert.c_str()), 1);

  CertSet *set = cert_set_init_set("big", "app", "server", "web");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(commit_cert_list("big", {big_cert.c_str(), "c1"}), 0) << recorded_message();
  EXPECT_EQ(cert_set_use_all_ca_certs_add(big_ca.c_str()), 0) << recorded_message();

  cert_set_destroy();
  ASSERT_EQ(cert_set_init_server(0), 0);
  char **cert = cert_set_get_cert(cert_set_lookup("big"));
  EXPECT_EQ(strings(cert), (std::vector<std::string>{big_cert, "c1"}));
  g_strfreev(cert);
  char **ca = cert_set_get_ca(cert_set_lookup("web"));
  EXPECT_EQ(strings(ca), (std::vector<std::string>{"a1", big_ca}));
  g_strfreev(ca);
}

int applied(const cert_msg_control_op *, size_t, void *) { return 1; }

// A properties file of that many groups loads, and a set holding every one
// of them in its cert list is committed (one request with an operation per
// id) and reads back in its order.
TEST_F(HostileTest, HugeListsCommitAndReload) {
  const int count = run_count("ROZEDUZARI_LARGE_COUNT", 100000, 10000);
  std::string properties;
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) {
    // Descending, so that the stored order is not the order of creation.
    all.push_back("id" + std::to_string(count - i));
    properties += "[" + all.back() + "]\ntype=cert\n";
  }
  write_properties(properties);
  write_set_file(testing_support::kSetFileWithoutSets);
  cert_msg_control_set_handler(applied, nullptr);
  ASSERT_EQ(cert_set_init(0), 0);
  char **known = cert_set_get_all_cert_ids();
  EXPECT_EQ(g_strv_length(known), static_cast<guint>(count));
  g_strfreev(known);

  CertSet *set = cert_set_init_set("many", "app", "server", "web");
  ASSERT_NE(set, nullptr);
  std::vector<char *> list;
  for (std::string &id : all) list.push_back(id.data());
  list.push_back(nullptr);
  ASSERT_EQ(cert_set_insert_cert(set, list.data()), 0);
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, set, &updated), 0) << recorded_message();
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(cert_msg_control_sent_count(), static_cast<size_t>(count));

  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0);
  char **cert = cert_set_get_cert(cert_set_lookup("many"));
  EXPECT_EQ(strings(cert), std::vector<std::string>(all.begin(), all.end()));
  g_strfreev(cert);
  std::cout << "large lists: " << count << " properties groups and ids in one list" << std::endl;
}

// ---- Cut and misplaced files ---------------------------------------------------

const char kWholeSetFile[] =
    "# sets\n"
    "[web]\npath=event/client/http/0\ncert=c1;c%201;\nca=a1;\nuid=7\n\n"
    "[mail]\npath=event/client/smtp/0\ntrusted=t1;\nuid=8\n";

// The file cut at every length. A cut the loader refuses is reported and
// leaves the registry unable to commit, so the cut file stays as it is; a cut
// it accepts loads what a plain key-file reader sees.
TEST_F(HostileTest, CutSetFileIsRefusedOrReadAsItStands) {
  const std::string whole = kWholeSetFile;
  int refused = 0;
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    const std::string cut = whole.substr(0, length);
    write_set_file(cut);
    cert_util_control_reset();
    log.clear();
    const std::optional<SetLines> expected = set_file_sets(set_file_path());
    if (cert_set_init_server(0) == 0) {
      ASSERT_TRUE(expected);
      EXPECT_EQ(registry_sets(), *expected);
    } else {
      ++refused;
      EXPECT_EQ(recorded_code(), 1);
      EXPECT_FALSE(log.entries().empty());
      int updated = 0;
      EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
      EXPECT_EQ(read_set_file(), cut);
    }
    cert_set_destroy();
  }
  EXPECT_GT(refused, 0);
}

// ---- Loads against a plain reader -------------------------------------------

// Encoded list elements and group names of every shape the loader meets:
// short and 40-hex-digit ids, ids with escapes in upper and lower case
// anywhere in texts of up to four sixteen-byte blocks, and now and then a
// text that is no encoding.
class EncodedTexts {
 public:
  explicit EncodedTexts(unsigned seed) : random_(seed) {}

  std::string next(int invalid_one_in) {
    if (invalid_one_in > 0 && pick(invalid_one_in) == 0) {
      static const char *const kInvalid[] = {"%", "ab%4", "%00", "x%G1y", "%%41", "a%2"};
      return kInvalid[pick(std::size(kInvalid))];
    }
    switch (pick(4)) {
      case 0:
        return "ca" + std::to_string(pick(50));
      case 1: {
        std::string hex;
        for (int i = 0; i < 40; ++i) hex += "0123456789abcdef"[pick(16)];
        return hex;
      }
      default: {
        std::string id;
        for (size_t n = 1 + pick(60); n > 0; --n)
          id += static_cast<char>(pick(3) == 0 ? 1 + pick(255) : 'a' + pick(26));
        char *encoded = keyfile_encode(id.c_str());
        std::string text = encoded;
        g_free(encoded);
        if (pick(2) == 0)
          for (char &c : text) c = g_ascii_tolower(c);
        return text;
      }
    }
  }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

// The id tables as a plain reader of the properties file sees them: kind ->
// the sorted ids; nullopt when a group name does not decode.
std::optional<std::map<std::string, std::set<std::string>>> properties_ids(
    const std::string &text) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_data(file.get(), text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  std::map<std::string, std::set<std::string>> ids;
  char **groups = g_key_file_get_groups(file.get(), nullptr);
  bool decoded = true;
  for (char **group = groups; *group != nullptr && decoded; ++group) {
    char *id = keyfile_decode(*group);
    char *type = g_key_file_get_string(file.get(), *group, "type", nullptr);
    decoded = id != nullptr;
    if (decoded) ids[type].insert(id);
    g_free(type);
    g_free(id);
  }
  g_strfreev(groups);
  if (!decoded) return std::nullopt;
  return ids;
}

std::set<std::string> known_ids(int (*is_known)(const char *),
                                const std::map<std::string, std::set<std::string>> &all) {
  std::set<std::string> known;
  for (const auto &kind : all)
    for (const std::string &id : kind.second)
      if (is_known(id.c_str()) == 1) known.insert(id);
  return known;
}

// Random registries load as GKeyFile and keyfile_decode read them: every
// set, list, id and uid the same, and a file refused exactly where one of
// its texts does not decode.
TEST_F(HostileTest, RandomRegistriesLoadAsAPlainReaderReadsThem) {
  EncodedTexts texts(20261231);
  static const char *const kPaths[] = {"event/client/http/", "app/server/web/", "event/ftp/"};
  int loaded = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("registry " + std::to_string(round));
    std::string properties;
    for (size_t n = texts.pick(40); n > 0; --n) {
      static const char *const kKinds[] = {"cert", "ca", "trusted"};
      properties += "[" + texts.next(200) + "]\ntype=" + kKinds[texts.pick(3)] + "\n";
    }
    // A set file is never empty (an empty one was cut).
    std::string sets = testing_support::kSetFileWithoutSets;
    for (size_t n = texts.pick(8); n > 0; --n) {
      sets += "[set" + std::to_string(texts.pick(12)) + "]\n";
      if (texts.pick(8) != 0)
        sets += "path=" + std::string(kPaths[texts.pick(3)]) + std::to_string(texts.pick(9)) + "\n";
      for (const char *key : {"cert", "ca", "trusted"}) {
        if (texts.pick(4) == 0) continue;
        sets += std::string(key) + "=";
        for (size_t ids = texts.pick(30); ids > 0; --ids) sets += texts.next(150) + ";";
        sets += "\n";
      }
      if (texts.pick(2) == 0) sets += "uid=" + std::to_string(texts.pick(70000)) + "\n";
    }
    write_properties(properties);
    write_set_file(sets);
    log.clear();

    const auto expected_ids = properties_ids(properties);
    const std::optional<SetLines> expected_sets = set_file_sets(set_file_path());
    const int result = cert_set_init(0);
    if (!expected_ids || !expected_sets) {
      EXPECT_EQ(result, 1) << properties << sets;
      cert_set_destroy();
      continue;
    }
    ASSERT_EQ(result, 0) << recorded_message() << "\n" << properties << sets;
    ++loaded;
    EXPECT_EQ(registry_sets(), *expected_sets) << sets;
    std::map<std::string, std::set<std::string>> expected = *expected_ids;
    EXPECT_EQ(known_ids(cert_set_is_cert, *expected_ids), expected["cert"]);
    EXPECT_EQ(known_ids(cert_set_is_ca, *expected_ids), expected["ca"]);
    EXPECT_EQ(known_ids(cert_set_is_trusted, *expected_ids), expected["trusted"]);
    char **certs = cert_set_get_all_cert_ids();
    const std::vector<std::string> listed = strings(certs);
    g_strfreev(certs);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected["cert"]);
    EXPECT_EQ(listed.size(), expected["cert"].size());
    cert_set_destroy();
  }
  // Both outcomes were met.
  EXPECT_GT(loaded, 10);
  EXPECT_LT(loaded, 60);
}

struct CutCase {
  const char *name;
  const char *text;
  const char *message;  // prefix of the recorded message; {set} the set file's path
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

const CutCase kCutCases[] = {
    {"inside a group header", "[web]\npath=event/client/http/0\n[ma",
     "Failed to open file '{set}', 1 "},
    {"inside an escape", "[web]\npath=event/client/http/0\ncert=c1;c%2",
     "Error decoding conf file"},
    {"a stray line", "[web]\npath=event/client/http/0\nce", "Failed to open file '{set}', 1 "},
};

class CutFileTest : public HostileTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutFileTest, ReportedAndNothingLost) {
  write_set_file(GetParam().text);
  EXPECT_EQ(cert_set_init_server(0), 1);
  EXPECT_EQ(recorded_code(), 1);
  std::string message = GetParam().message;
  size_t field = message.find("{set}");
  if (field != std::string::npos) message.replace(field, 5, set_file_path());
  EXPECT_EQ(recorded_message().rfind(message, 0), 0u) << recorded_message();
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
  EXPECT_EQ(read_set_file(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutFileTest, ::testing::ValuesIn(kCutCases), CaseName());

// Damage that a power cut or a truncation leaves: the init refuses the file
// and reports it, and nothing rewrites it, so that no earlier set is lost.
struct DamagedFile {
  const char *name;
  bool set_file;  // else the properties file
  std::string text;
  const char *message;  // of the GError; {file} the damaged file's path
  int code = 1;         // of the GError
  off_t sparse = 0;     // a file of this size, all a hole, in place of text
};

void PrintTo(const DamagedFile &d, std::ostream *out) { *out << d.name; }

constexpr char kTooLarge[] =
    "File is larger than 536870912 bytes, the most that a registry file may hold";

const DamagedFile kDamagedFiles[] = {
    {"empty set file", true, "", "File is empty"},
    {"set file of NUL bytes", true, std::string(sizeof kWholeSetFile - 1, '\0'),
     "File holds a NUL byte"},
    {"NUL between set groups", true,
     std::string("[web]\npath=event/client/http/0\nca=a1;\n") + '\0' +
         "[mail]\npath=event/client/smtp/0\nuid=8\n",
     "File holds a NUL byte"},
    {"NUL inside a set value", true,
     std::string("[web]\npath=event/client/http/0\ncert=c1;") + '\0' + "c2;\n",
     "File holds a NUL byte"},
    {"NUL in the properties file", false, std::string("[c1]\ntype=cert\n") + '\0' + "[a1]\n",
     "File holds a NUL byte"},
    // Refused before a byte is read: neither the memory nor the time of a
    // read goes to them (GLib aborts the process when the buffer of a 64 GiB
    // file cannot be had).
    {"set file one byte over the bound", true, "", kTooLarge, G_FILE_ERROR_FAILED,
     off_t{512} * 1024 * 1024 + 1},
    {"set file of 1.5 GiB", true, "", kTooLarge, G_FILE_ERROR_FAILED, off_t{3} << 29},
    {"set file of 64 GiB", true, "", kTooLarge, G_FILE_ERROR_FAILED, off_t{64} << 30},
    {"properties file of 1.5 GiB", false, "", kTooLarge, G_FILE_ERROR_FAILED, off_t{3} << 29},
};

class DamagedFileTest : public HostileTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFileTest, RefusedAndLeftAsItIs) {
  const DamagedFile &d = GetParam();
  write_set_file(kWholeSetFile);
  const std::string path = d.set_file ? set_file_path() : properties_path();
  testing_support::write_file(path, d.text);
  if (d.sparse != 0) {
    ASSERT_EQ(truncate(path.c_str(), d.sparse), 0);
  }
  EXPECT_EQ(cert_set_init_server(0), 1);
  EXPECT_EQ(recorded_code(), 1);
  const std::string failure =
      "Failed to open file '" + path + "', " + std::to_string(d.code) + " " + d.message;
  if (d.set_file) {
    EXPECT_EQ(recorded_message(), failure);
  } else {
    EXPECT_EQ(recorded_message(), "Error while reading conf file");
    EXPECT_TRUE(logged(paths(), failure));
  }
  EXPECT_EQ(cert_set_size(), 0u);
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (d.sparse != 0) {
    EXPECT_EQ(st.st_size, d.sparse);
  } else {
    EXPECT_EQ(testing_support::read_file(path), d.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedFileTest, ::testing::ValuesIn(kDamagedFiles), CaseName());

// A set file that grows between the loader's fstat and its reads (another
// writer appending, as a hand edit may): it is read to its end, not cut at
// the size that fstat gave, which would load part of the last group.
TEST_F(HostileTest, SetFileThatGrowsWhileReadIsReadToItsEnd) {
  write_set_file(kWholeSetFile);
  posix_fault_reset();
  if (!posix_fault_grow_after_fstat(set_file_path().c_str(),
                                    "[late]\npath=web/server/https/7\nuid=0\n"))
    GTEST_SKIP() << "the set file cannot be looked at through stat here";
  ASSERT_EQ(cert_set_init_server(0), 0) << recorded_message();
  posix_fault_reset();
  EXPECT_NE(cert_set_lookup("late"), nullptr);
  EXPECT_EQ(cert_set_size(), 3u);
}

// What stands where a key file belongs and is not a regular file: the init
// fails at once with its report (a FIFO is not waited at) and the registry
// cannot be committed.
struct MisplacedFile {
  const char *name;
  bool set_file;  // else the properties file
  void (*plant)(const std::string &path);
};

void PrintTo(const MisplacedFile &m, std::ostream *out) { *out << m.name; }

void plant_directory(const std::string &path) { make_dirs(path); }
void plant_fifo(const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }
void plant_device(const std::string &path) { make_link("/dev/null", path); }

const MisplacedFile kMisplacedFiles[] = {
    {"set file directory", true, plant_directory}, {"set file FIFO", true, plant_fifo},
    {"set file device", true, plant_device},       {"properties directory", false, plant_directory},
    {"properties FIFO", false, plant_fifo},        {"properties device", false, plant_device},
};

class MisplacedFileTest : public HostileTest,
                          public ::testing::WithParamInterface<MisplacedFile> {};

TEST_P(MisplacedFileTest, InitFailsAtOnceWithItsReport) {
  write_set_file(testing_support::kSetFileWithoutSets);
  const std::string path = GetParam().set_file ? set_file_path() : properties_path();
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(GetParam().plant(path));
  EXPECT_EQ(cert_set_init_server(0), 1);
  EXPECT_EQ(recorded_code(), 1);
  const std::string failure = "Failed to open file '" + path + "', 1 Not a regular file";
  if (GetParam().set_file) {
    EXPECT_EQ(recorded_message(), failure);
  } else {
    EXPECT_EQ(recorded_message(), "Error while reading conf file");
    EXPECT_TRUE(logged(paths(), failure));
  }
  int updated = 0;
  EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, MisplacedFileTest, ::testing::ValuesIn(kMisplacedFiles),
                         CaseName());

// ---- Temp files of the set file's replace ----------------------------------------

// Under umask 000 the temp file is created no wider than the set file, so
// that no other user can open it for writing before the mode is set.
TEST_F(HostileTest, TempFileIsNeverWiderThanTheSetFile) {
  write_set_file(kWholeSetFile);
  ASSERT_EQ(cert_set_init_server(0), 0);
  const mode_t saved = umask(0);
  posix_fault_reset();
  int updated = 0;
  const int result = cert_set_write(nullptr, nullptr, &updated);
  umask(saved);
  EXPECT_EQ(result, 0) << recorded_message();
  EXPECT_EQ(posix_fault_created_mode((set_file_path() + ".").c_str()), 0644);
  struct stat st;
  ASSERT_EQ(stat(set_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A save removes no file that it did not make: the administrator's copies
// beside the set file stay, whatever their names, those that look like the
// temp file of a killed save included (certset check lists such files and
// certset repair removes them).
TEST_F(HostileTest, SaveKeepsEveryFileBesideTheSetFile) {
  write_set_file(kWholeSetFile);
  const std::string set_file = set_file_path();
  const std::vector<std::string> kept = {
      set_file + ".BACKUP", set_file + ".251225",          set_file + ".ORIG01",
      set_file + ".AB12CD", set_file + ".abcdef",          set_file + ".ABCDEFG",
      set_file + "XABCDEF", properties_path() + ".ABCDEF", base() + "/cert_set.ABCDEF"};
  for (const std::string &path : kept) make_file(path, "[old]\npath=a/b/c/0\n");
  make_link(outside() + "/file", set_file + ".LINKED");
  make_dirs(set_file + ".DIR123");
  ASSERT_EQ(cert_set_init_server(0), 0);

  int updated = 0;
  ASSERT_EQ(cert_set_write(nullptr, nullptr, &updated), 0) << recorded_message();
  for (const std::string &path : kept)
    EXPECT_EQ(testing_support::read_file(path), "[old]\npath=a/b/c/0\n") << path;
  EXPECT_TRUE(g_file_test((set_file + ".LINKED").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(g_file_test((set_file + ".DIR123").c_str(), G_FILE_TEST_IS_DIR));
  std::optional<SetLines> sets = set_file_sets(set_file);
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->size(), 2u);
}

// A registry without sets is saved as a comment line, which loads as no
// sets; an empty file would be refused as damaged at the next init.
TEST_F(HostileTest, RegistryWithoutSetsIsNeverSavedEmpty) {
  write_set_file("[web]\npath=event/client/http/0\nuid=0\n");
  ASSERT_EQ(cert_set_init_server(0), 0);
  ASSERT_EQ(delete_set("web"), 0);
  EXPECT_EQ(read_set_file(), testing_support::kSetFileWithoutSets);
  cert_set_destroy();
  ASSERT_EQ(cert_set_init_server(0), 0) << recorded_message();
  EXPECT_EQ(cert_set_size(), 0u);
  int updated = 0;
  ASSERT_EQ(cert_set_write(nullptr, nullptr, &updated), 0);
  EXPECT_EQ(read_set_file(), testing_support::kSetFileWithoutSets);
}

}  // namespace
}  // namespace reliability
