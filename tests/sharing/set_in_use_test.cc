#include <gtest/gtest.h>

#include "rozeduzari.h"
#include "sharing_fixture.h"

namespace sharing_test {
namespace {

struct InUse {
  const char *id;
  int in_use;
};

// web and mail are client event sets; srv and bare are not.
constexpr char kSets[] =
    "[web]\npath=event/client/http/0\ncert=W;\nca=A;S;\ntrusted=V;\nuid=0\n"
    "[mail]\npath=event/client/smtp/0\nca=A;\nuid=0\n"
    "[srv]\npath=event/server/http/0\ncert=C;\nca=S;\ntrusted=T;\nuid=0\n"
    "[bare]\npath=device/client/http/0\nuid=0\n";

TEST_F(SharingTest, InUseCountsOnlySetsOutsideTheClientEventSets) {
  open("[A]\ntype=ca\n", kSets);
  const std::string file = read_set_file();
  const InUse cases[] = {
      {"A", 0},                      // in two client event sets only
      {"W", 0}, {"V", 0},            // any list of a client event set
      {"C", 1}, {"S", 1}, {"T", 1},  // each list of srv, whatever the kind
      {"Z", 0}, {"", 0},  {nullptr, 0},
  };
  for (const InUse &c : cases)
    EXPECT_EQ(cert_set_is_in_use(c.id), c.in_use) << (c.id ? c.id : "NULL");
  EXPECT_EQ(read_set_file(), file);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(cert_set_size(), 4u);
}

TEST_F(SharingTest, InUseWithoutRegistry) {
  EXPECT_EQ(cert_set_is_in_use("A"), 0);
  EXPECT_EQ(cert_set_is_in_use(nullptr), 0);
}

}  // namespace
}  // namespace sharing_test
