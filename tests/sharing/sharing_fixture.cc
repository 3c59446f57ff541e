/*
 * Backs the sharing tests with a registry built from text and an in-process answer to its
 * requests. The base fixture makes the directory first, then the group variable and handler are
 * set; each answered request is appended to requests_ in arrival order.
 */
#include "sharing_fixture.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace sharing_test {

std::string joined(char **list) {
  if (list == nullptr) return "<none>";
  std::string out;
  // The comma depends on position, not on what out holds, so "" followed by "B" gives ",B".
  for (char **id = list; *id != nullptr; ++id) out += (id == list ? "" : ",") + std::string(*id);
  g_strfreev(list);
  return out;
}

std::string ca_of(const char *name) {
  CertSet *set = cert_set_lookup(name);
  if (set == nullptr) return "<no set>";
  return joined(cert_set_get_ca(set));
}

void SharingTest::SetUp() {
  HostTest::SetUp();
  // The saved set file goes to the cert group; make that one the test can give.
  setenv("VEVARODEROV_GID_CERT", std::to_string(getgid()).c_str(), 1);
  cert_msg_control_set_handler(&SharingTest::answer, this);
}

void SharingTest::TearDown() {
  // The base closes the registry, so the group variable stays set until that is done.
  HostTest::TearDown();
  unsetenv("VEVARODEROV_GID_CERT");
}

void SharingTest::open(const char *properties, const char *sets) {
  write_properties(properties);
  write_set_file(sets);
  ASSERT_EQ(cert_set_init(0), 0);
}

void SharingTest::reopen() {
  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0);
}

int SharingTest::answer(const cert_msg_control_op *ops, size_t n_ops, void *self) {
  Request request;
  for (size_t i = 0; i < n_ops; ++i)
    request.push_back((ops[i].enable ? "+" : "-") + std::string(ops[i].id) + " " + ops[i].path);
  static_cast<SharingTest *>(self)->requests_.push_back(request);
  return 1;
}

}  // namespace sharing_test
