// A registry opened from literal key files, with the certificate service
// answered in process so that every request a walk sends is recorded.
#ifndef ROZEDUZARI_TESTS_SHARING_FIXTURE_H
#define ROZEDUZARI_TESTS_SHARING_FIXTURE_H

#include <string>
#include <vector>

#include "host_fixture.h"
#include "rozeduzari.h"
#include "vedevizevuZ_control.h"

namespace sharing_test {

// "+id path" for an enable, "-id path" for a disable.
using Request = std::vector<std::string>;

// The list as "A,B"; "" for an empty list, "<none>" for NULL. Frees it.
std::string joined(char **list);
// The CA list of the registered set of that name.
std::string ca_of(const char *name);

class SharingTest : public testing_support::HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes both files and opens the registry as a client.
  void open(const char *properties, const char *sets);
  // Closes the registry and opens it again from what reached the disk.
  void reopen();
  // Each commit of a client starts one request.
  int commits() const { return cert_msg_control_calls("cert_msg_init"); }
  const std::vector<Request> &requests() const { return requests_; }

 private:
  static int answer(const cert_msg_control_op *ops, size_t n_ops, void *self);
  std::vector<Request> requests_;
};

}  // namespace sharing_test

#endif
