// The seven queries on an open registry, on a closed one and after a failed
// load.
#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "rozeduzari.h"
#include "vevaroderov_control.h"

namespace registry_test {
namespace {

// %78 decodes to x, so the last two groups name the same id, once as ca and once as trusted. The
// key file still sees two different groups.
constexpr char kProperties[] =
    "[c1]\ntype=cert\n[c2]\ntype=cert\n[a1]\ntype=ca\n[t1]\ntype=trusted\n[x]\ntype=ca\n"
    "[%78]\ntype=trusted\n";
constexpr char kSets[] = "[s1]\npath=event/client/http/0\n[s2]\npath=web/server/https/0\n";

class QueryTest : public RegistryTest {
 protected:
  // Has to return void, since ASSERT_NE leaves a function with a plain return. It then ends only
  // this helper, not the calling test.
  void expect_closed() {
    EXPECT_EQ(cert_set_lookup("s1"), nullptr);
    EXPECT_EQ(cert_set_size(), 0u);
    char **names = cert_set_names();
    // No sets gives a vector with just its terminator, not NULL, and the caller frees it as usual.
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
    g_strfreev(names);
    EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), Ids{});
    EXPECT_EQ(cert_set_is_cert("c1"), 0);
    EXPECT_EQ(cert_set_is_ca("a1"), 0);
    EXPECT_EQ(cert_set_is_trusted("t1"), 0);
    expect_null_arguments();
  }
  void expect_null_arguments() {
    EXPECT_EQ(cert_set_lookup(nullptr), nullptr);
    EXPECT_EQ(cert_set_is_cert(nullptr), 0);
    EXPECT_EQ(cert_set_is_ca(nullptr), 0);
    EXPECT_EQ(cert_set_is_trusted(nullptr), 0);
  }
};

TEST_F(QueryTest, ClosedRegistryHasNothing) {
  expect_closed();
  // The lock is refused on the very first open, so this load has nothing earlier to leave behind.
  cert_util_control_fail("cert_util_lock", 1);
  EXPECT_EQ(open(kProperties, kSets), 1);
  expect_closed();
  // Loads the files that the refused open() had already written.
  ASSERT_EQ(cert_set_init(0), 0);
  cert_set_destroy();
  expect_closed();
  cert_set_destroy();
  expect_closed();
}

TEST_F(QueryTest, AnswerFromTheOpenRegistry) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  expect_null_arguments();

  CertSet *s1 = cert_set_lookup("s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_STREQ(s1->name, "s1");
  // A name matches whole and in its own case: neither another case, nor a prefix, nor the empty
  // string finds s1.
  EXPECT_EQ(cert_set_lookup("S1"), nullptr);
  EXPECT_EQ(cert_set_lookup("s"), nullptr);
  EXPECT_EQ(cert_set_lookup(""), nullptr);

  EXPECT_EQ(cert_set_size(), 2u);
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s1", "s2"}));
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), (Ids{"c1", "c2"}));

  // The kinds are independent of each other.
  const struct {
    const char *id;
    int cert, ca, trusted;
  } kinds[] = {{"c1", 1, 0, 0}, {"a1", 0, 1, 0}, {"t1", 0, 0, 1}, {"x", 0, 1, 1}, {"C1", 0, 0, 0}};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.id);
    EXPECT_EQ(cert_set_is_cert(k.id), k.cert);
    EXPECT_EQ(cert_set_is_ca(k.id), k.ca);
    EXPECT_EQ(cert_set_is_trusted(k.id), k.trusted);
  }
}

TEST_F(QueryTest, VectorsAreCopies) {
  ASSERT_EQ(open(kProperties, kSets), 0);
  char **names = cert_set_names();
  ASSERT_EQ(g_strv_length(names), cert_set_size());
  // Were this the registry's own string, the queries further down would show a name starting with
  // X.
  names[0][0] = 'X';
  g_strfreev(names);
  char **ids = cert_set_get_all_cert_ids();
  ids[0][0] = 'X';
  g_strfreev(ids);
  EXPECT_EQ(sorted(cert_set_names()), (Ids{"s1", "s2"}));
  EXPECT_STREQ(cert_set_lookup("s1")->name, "s1");
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), (Ids{"c1", "c2"}));
}

// The properties are read before the set file, so the ids of this load stay and can be queried
// although it returned 1.
TEST_F(QueryTest, AfterTheSetFileFailedTheIdsAreThere) {
  EXPECT_EQ(open(kProperties, "garbage\n"), 1);
  EXPECT_EQ(cert_set_size(), 0u);
  EXPECT_EQ(sorted(cert_set_names()), Ids{});
  EXPECT_EQ(sorted(cert_set_get_all_cert_ids()), (Ids{"c1", "c2"}));
  EXPECT_EQ(cert_set_is_ca("a1"), 1);
  EXPECT_EQ(cert_set_is_trusted("t1"), 1);
}

}  // namespace
}  // namespace registry_test
