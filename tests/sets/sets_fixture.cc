/*
 * Turns list texts into string vectors and back, so that tests can write and compare lists as
 * plain text; make_set builds its records from the same texts. The fixture clears system call
 * faults before and after each test, and open_registry writes both files before it opens the
 * registry, which reads them.
 */
#include "sets_fixture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "posix_faults.h"

namespace sets_test {

const char kProperties[] =
    "[a]\ntype=cert\n"
    "[b]\ntype=cert\n"
    "[c]\ntype=cert\n"
    "[ca1]\ntype=ca\n"
    "[ca2]\ntype=ca\n"
    "[t1]\ntype=trusted\n";

UniqueStrv list(const char *text) {
  if (std::strcmp(text, "NULL") == 0) return nullptr;
  // An empty text splits into a vector with no strings, so "" needs no case of its own.
  return UniqueStrv(g_strsplit(text, ",", -1));
}

std::string show(char *const *ids) {
  if (ids == nullptr) return "NULL";
  std::string text;
  for (char *const *id = ids; *id != nullptr; ++id)
    text += (id == ids ? "" : ",") + std::string(*id);
  return text;
}

std::string show_sorted(char *const *ids) {
  if (ids == nullptr) return "NULL";
  // Sorts a copy of the pointers; the caller's vector keeps its order.
  std::vector<char *> sorted(ids, ids + g_strv_length(const_cast<char **>(ids)));
  std::sort(sorted.begin(), sorted.end(),
            [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
  sorted.push_back(nullptr);
  return show(sorted.data());
}

UniqueCertSet make_set(const char *name, const char *path, const char *cert, const char *ca,
                       const char *trusted) {
  auto *set = g_new0(CertSet, 1);
  set->name = g_strdup(name);
  set->path = g_strdup(path);
  set->cert = list(cert).release();
  set->ca = list(ca).release();
  set->trusted = list(trusted).release();
  return UniqueCertSet(set);
}

bool directory_is_empty(const std::string &path) {
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  // A directory that can't be opened counts as not empty, so a missing one fails the check.
  if (dir == nullptr) return false;
  const bool empty = g_dir_read_name(dir) == nullptr;
  g_dir_close(dir);
  return empty;
}

void SetsTest::SetUp() {
  HostTest::SetUp();
  posix_fault_reset();
}

void SetsTest::TearDown() {
  posix_fault_reset();
  HostTest::TearDown();
}

void SetsTest::open_registry(const std::string &sets, const std::string &properties) {
  write_properties(properties);
  write_set_file(sets);
  ASSERT_EQ(cert_set_init(0), 0);
}

}  // namespace sets_test
