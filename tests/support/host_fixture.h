// A fresh host platform below its own temporary base directory for each
// test, with helpers that write the two key files from literals and read
// back what reached the disk.
#ifndef ROZEDUZARI_TESTS_HOST_FIXTURE_H
#define ROZEDUZARI_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace testing_support {

// Name of the host certificate utility's base-directory variable.
constexpr const char kBaseVariable[] = "VEVARODEROV_BASE";

// A set file without sets, as the library saves one (an empty set file is
// refused as damaged).
constexpr const char kSetFileWithoutSets[] = "# certificate sets\n";

// The host libraries' call records are armed for each test.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string &base() const { return base_; }
  std::string properties_path() const;
  std::string set_file_path() const;
  std::string cert_root() const;  // ends with "/"

  // Write the files exactly as given.
  void write_properties(const std::string &text) const;
  void write_set_file(const std::string &text) const;
  std::string read_set_file() const;
  // The set file loaded as a key file (fails the test when it does not load).
  std::string set_file_value(const char *group, const char *key) const;
  bool set_file_has_group(const char *group) const;

 private:
  std::string base_;
};

// Recorded error of the host certificate utility.
int recorded_code();
std::string recorded_message();

// Removes a directory tree without following links.
void remove_tree(const std::string &path);
// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// The names in a directory (none when it cannot be read).
std::set<std::string> entries_of(const std::string &dir);

}  // namespace testing_support

#endif
