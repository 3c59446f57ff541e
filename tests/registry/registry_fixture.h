// The fixture of the registry tests: a fresh host platform, the log of the
// test, and helpers that open the registry from literal key files and turn
// the library's vectors into values a test can compare.
#ifndef ROZEDUZARI_TESTS_REGISTRY_FIXTURE_H
#define ROZEDUZARI_TESTS_REGISTRY_FIXTURE_H

#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "log_capture.h"

namespace registry_test {

using Ids = std::vector<std::string>;
using testing_support::recorded_code;
using testing_support::recorded_message;

// A list field as a value: nullopt for NULL.
std::optional<Ids> list_of(char *const *list);
// Takes a vector from the library (freeing it) and sorts it; fails the test
// for NULL.
Ids sorted(char **vector);

class RegistryTest : public testing_support::HostTest {
 protected:
  void TearDown() override;

  // Writes the files that are not nullptr and opens the registry as a client.
  int open(const char *properties, const char *set_file);
  // text with "{properties}" and "{sets}" replaced by the files' paths.
  std::string expand(const std::string &text) const;
  // Exactly these warnings (expanded), with no log domain, were logged.
  void expect_warnings(const std::vector<std::string> &expected) const;
  // True when a process of its own gets the registry lock within a short wait.
  bool another_process_gets_lock() const;

  testing_support::LogCapture log;
};

}  // namespace registry_test

#endif
