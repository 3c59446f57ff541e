/*
 * Lets a test load the registry from literal texts and compare plain values. open() writes the
 * given files and loads them, and list_of() and sorted() copy the library's vectors into strings.
 * Expected messages pass through expand(), which puts in the real paths, before they are compared
 * with the log. The lock check runs a second program, so that the lock is asked for from outside
 * this process.
 */
#include "registry_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "key_file_refusals.h"
#include "program_argv.h"
#include "rozeduzari.h"

namespace registry_test {

std::optional<Ids> list_of(char *const *list) {
  if (list == nullptr) return std::nullopt;
  Ids ids;
  for (char *const *id = list; *id != nullptr; ++id) ids.emplace_back(*id);
  return ids;
}

Ids sorted(char **vector) {
  EXPECT_NE(vector, nullptr);
  Ids ids = list_of(vector).value_or(Ids{});
  g_strfreev(vector);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Clears the refusals so that one armed by a test does not reach the next.
void RegistryTest::TearDown() {
  clear_key_file_refusals();
  HostTest::TearDown();
}

int RegistryTest::open(const char *properties, const char *set_file) {
  if (properties != nullptr) write_properties(properties);
  if (set_file != nullptr) write_set_file(set_file);
  return cert_set_init(0);
}

std::string RegistryTest::expand(const std::string &text) const {
  std::string out = text;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"{properties}", properties_path()}, {"{sets}", set_file_path()}};
  for (const auto &[name, value] : names) {
    // The search goes on at the inserted path, so a path must not contain the placeholder that it
    // replaces.
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at))
      out.replace(at, name.size(), value);
  }
  return out;
}

void RegistryTest::expect_warnings(const std::vector<std::string> &expected) const {
  std::vector<std::string> texts;
  for (const auto &text : expected) texts.push_back(expand(text));
  EXPECT_EQ(log.messages(), texts);
  EXPECT_TRUE(log.warnings_are(texts)) << "a message has a log domain or is not a warning";
}

bool RegistryTest::another_process_gets_lock() const {
  testing_support::ProgramArgv probe(LOCK_PROBE);
  char **argv = probe.get();
  const pid_t child = fork();
  if (child == 0) {
    // Set in the child only, so the test's own environment stays as it is.
    setenv("VEVARODEROV_LOCK_TIMEOUT_MS", "50", 1);
    execv(argv[0], argv);
    // Tells a probe that did not start from one that was refused the lock, which exits with 1.
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 127) << "the lock probe did not start";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace registry_test
