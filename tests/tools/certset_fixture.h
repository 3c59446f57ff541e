// certset run as a subprocess on a registry of its own: a fresh base
// directory per test (through the host fixture), made with 'certset init'.
#ifndef ROZEDUZARI_TESTS_TOOLS_CERTSET_FIXTURE_H
#define ROZEDUZARI_TESTS_TOOLS_CERTSET_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "certsvc_process.h"
#include "host_fixture.h"

namespace certset_test {

struct Outcome {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Variables added to the environment of one run.
using Env = std::vector<std::pair<std::string, std::string>>;

// A user that a run takes before certset starts (needs root).
struct User {
  uid_t uid;
  gid_t gid;  // the only group
};

// Runs certset with args. CERTSET_TEST_WRAPPER, when set, is a command line
// put in front of it (for instance valgrind with --error-exitcode). For
// another user it runs a copy that the user can reach (see
// certset_unreachable()).
Outcome run_certset(const std::vector<std::string> &args, const Env &env = {},
                    const User *user = nullptr);

// Why certset cannot be run as another user here, or "" when it can: the
// copy of certset and its libraries that such a run uses could not be made
// reachable for other users. A test that runs as another user skips with it.
std::string certset_unreachable();

// The installed certificates of the small registry that most tests use:
// two certs, two CAs (one with bytes that need encoding) and two trusted ids
// (one with a newline and a byte that is not UTF-8).
extern const char kProperties[];
// Its sets: two client event sets and one server set.
extern const char kSets[];

// Whether text holds line as a whole line, runs of spaces counted as one, so
// that table rows compare whatever the widths of their columns.
bool has_line(const std::string &text, const std::string &line);
// The same for a line that starts with start (a leave line and its next step).
bool has_line_starting(const std::string &text, const std::string &start);

class CertsetTest : public testing_support::HostTest {
 protected:
  // certset with --root of this test's base directory.
  Outcome certset(std::vector<std::string> args, const Env &env = {}) const;
  // The same as the certificate service, owner uid the test's own.
  Outcome server(std::vector<std::string> args, const Env &env = {}) const;

  // 'certset init' over the given properties, then the set file replaced by
  // sets (when not empty); for kSets also the directories of its sets.
  void make_registry(const std::string &properties = kProperties,
                     const std::string &sets = kSets) const;
  // The directories of kSets' sets, with an entry for each member.
  void make_directories_of_sets() const;

  // <root><path>/ with empty entries of these names.
  void make_directory(const std::string &path, const std::vector<std::string> &entries) const;
  std::set<std::string> entries(const std::string &path) const;
  bool directory_exists(const std::string &path) const;

  // text with every "@BASE@" replaced by the base directory.
  std::string with_base(std::string text) const;
};

// certsvc on this test's base directory (made with make_registry()), for
// the length of one test; skipped when certsvc is not built.
class CertsetClientTest : public CertsetTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Ends the service before the test does.
  void stop_service();

 private:
  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

// Lines of text in sorted order, for output whose order the registry does
// not define.
std::vector<std::string> sorted_lines(const std::string &text);

}  // namespace certset_test

#endif
