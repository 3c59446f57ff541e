// Comparison of two sets and the search of one list.
#include <gtest/gtest.h>

#include "rozeduzari.h"
#include "sets_fixture.h"

namespace sets_test {
namespace {

struct CompareCase {
  const char *in_a;
  const char *in_b;
  int result;
};

// One kind's lists in a and b; the other two lists are equal in both.
constexpr CompareCase kCompareCases[] = {
    {"x,y", "y,x", 0}, {"x,x", "x", 0}, {"x", "x,y", 0}, {"x,y", "x", 1},
    {"NULL", "", 1},   {"", "NULL", 1}, {"", "x", 0},    {"NULL", "NULL", 0},
};

// The sets for one case, with the case's lists in the given kind's place.
UniqueCertSet set_with(int kind, const char *ids) {
  const char *lists[3] = {"o", "o,p", ""};
  lists[kind] = ids;
  return make_set("s", "event/client/http/0", lists[0], lists[1], lists[2]);
}

TEST(CompareSets, TableForEveryKind) {
  for (int kind = 0; kind < 3; ++kind) {
    for (const CompareCase &c : kCompareCases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ": " << c.in_a << " / " << c.in_b);
      UniqueCertSet a = set_with(kind, c.in_a);
      UniqueCertSet b = set_with(kind, c.in_b);
      EXPECT_EQ(cert_set_cmp_sets(a.get(), b.get()), c.result);
    }
  }
}

TEST(CompareSets, NullSetsAndFieldsThatDoNotCount) {
  UniqueCertSet a = make_set("one", "event/client/http/0", "a", "NULL", "");
  UniqueCertSet b = make_set("two", "event/server/ftp/3", "a", "NULL", "");
  b->uid = 77;
  EXPECT_EQ(cert_set_cmp_sets(a.get(), b.get()), 0);
  EXPECT_EQ(cert_set_cmp_sets(nullptr, nullptr), 0);
  EXPECT_EQ(cert_set_cmp_sets(a.get(), nullptr), 1);
  EXPECT_EQ(cert_set_cmp_sets(nullptr, b.get()), 1);
}

TEST(CompareSets, FirstDifferingKindDecidesWhateverFollows) {
  // cert equal, ca differs, trusted would compare equal.
  UniqueCertSet a = make_set("s", "p/q", "a", "ca1", "t1");
  UniqueCertSet b = make_set("s", "p/q", "a", "ca2", "t1");
  EXPECT_EQ(cert_set_cmp_sets(a.get(), b.get()), 1);
  // Only trusted differs.
  UniqueCertSet c = make_set("s", "p/q", "a", "ca1", "NULL");
  EXPECT_EQ(cert_set_cmp_sets(a.get(), c.get()), 1);
}

TEST(FindStringInArr, WholeStringsOnly) {
  UniqueStrv ids = list("ab,b,last");
  EXPECT_EQ(cert_set_find_string_in_arr(ids.get(), "last"), 1);
  EXPECT_EQ(cert_set_find_string_in_arr(ids.get(), "ab"), 1);
  EXPECT_EQ(cert_set_find_string_in_arr(ids.get(), "a"), 0);
  EXPECT_EQ(cert_set_find_string_in_arr(ids.get(), "lastx"), 0);
  EXPECT_EQ(cert_set_find_string_in_arr(ids.get(), nullptr), 0);
  EXPECT_EQ(cert_set_find_string_in_arr(nullptr, "a"), 0);
  UniqueStrv empty = list("");
  EXPECT_EQ(cert_set_find_string_in_arr(empty.get(), ""), 0);
}

}  // namespace
}  // namespace sets_test
