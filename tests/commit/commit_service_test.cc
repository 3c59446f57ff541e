// A client's commits through the real certificate service: the set
// directory gains and loses one entry per enabled id.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "certsvc_process.h"
#include "commit_fixture.h"
#include "platform/keyfile_codec.h"
#include "support/glib_ptr.h"
#include "vedevizevuZ_control.h"

namespace commit_test {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

class ServiceTest : public CommitTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
#ifndef CERTSVC_PATH
    // The skip keeps the test body from running, but TearDown still runs.
    GTEST_SKIP() << "certsvc is not built";
#else
    // Adds an id with a space, written "odd%20id" as a group name, to the six known ones. It has
    // to be in the file before the service starts.
    write_properties(std::string(kProperties) + "[odd%20id]\ntype=ca\n");
    ASSERT_EQ(g_mkdir_with_parents((cert_root() + kWebPath).c_str(), 0755), 0);
    // An ASSERT in a helper leaves only that helper; this wrapper makes its failure end SetUp too.
    ASSERT_NO_FATAL_FAILURE(start_service());
#endif
  }
  void TearDown() override {
    stop_service();
    CommitTest::TearDown();
  }

#ifdef CERTSVC_PATH
  void start_service() {
    service_ = std::make_unique<testing_support::CertsvcProcess>(CERTSVC_PATH);
    ASSERT_TRUE(service_->start({}));
    ASSERT_TRUE(service_->wait_until_listening(base() + "/certsvc.sock"))
        << "certsvc did not listen";
  }
#endif
  void stop_service() {
    // service_ is still null when SetUp skipped or failed before start_service.
    if (service_ != nullptr) service_->stop(SIGTERM);
  }

  // Names of the entries in the set's directory.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    GDir *dir = g_dir_open((cert_root() + kWebPath).c_str(), 0, nullptr);
    // A directory that cannot be opened reads as one without entries.
    if (dir == nullptr) return names;
    while (const char *name = g_dir_read_name(dir)) names.insert(name);
    g_dir_close(dir);
    return names;
  }
  static std::string encoded(const char *id) {
    // Entries carry the encoded form of an id, so the expected name goes through the codec too;
    // UniqueString owns the text it returns.
    rozeduzari::UniqueString text(keyfile_encode(id));
    return text.get();
  }

  std::unique_ptr<testing_support::CertsvcProcess> service_;
};

TEST_P(ServiceTest, CommitsChangeTheSetDirectory) {
  // The parameter is use_mainloop, so the whole sequence runs once with each form of sending.
  ASSERT_EQ(cert_set_init(GetParam()), 0);
  CertSet *web = cert_set_lookup("web");

  // The set as new: every member enabled.
  ASSERT_EQ(commit(nullptr, web), 0);
  EXPECT_EQ(service_updated, 1);
  EXPECT_EQ(entries(), (std::set<std::string>{"c1", "c2", "a1"}));

  // The inserts below change the registered record in place, so the old state has to be copied
  // first. The commit then finds c1 to disable, c3 and "odd id" to enable, and leaves c2 and a1
  // alone.
  OwnedSet before(cert_set_copy_set(web));
  const char *cert[] = {"c2", "c3", nullptr};
  const char *ca[] = {"a1", "odd id", nullptr};
  ASSERT_EQ(cert_set_insert_cert(web, const_cast<char **>(cert)), 0);
  ASSERT_EQ(cert_set_insert_ca(web, const_cast<char **>(ca)), 0);
  ASSERT_EQ(commit(before.get(), web), 0);
  EXPECT_EQ(service_updated, 1);
  EXPECT_EQ(entries(), (std::set<std::string>{"c2", "c3", "a1", encoded("odd id")}));
  EXPECT_EQ(set_file_value("web", "ca"), "a1;odd%20id;");
  EXPECT_TRUE(log.warnings_are({}));

  // No service, no delivery: the commit fails and the file stays.
  stop_service();
  // Taken after the last good commit, as the state the failed one must leave behind.
  const std::string file = read_set_file();
  before.reset(cert_set_copy_set(web));
  // Emptying the cert list gives the commit c2 and c3 to disable. Without a difference it would
  // queue nothing, never need the service and succeed.
  ASSERT_EQ(cert_set_insert_cert(web, nullptr), 0);
  EXPECT_EQ(commit(before.get(), web), 1);
  EXPECT_EQ(service_updated, 0);
  EXPECT_TRUE(log.warnings_are({"Error configuring certs"}));
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), "Error configuring certs");
  EXPECT_EQ(read_set_file(), file);
  EXPECT_EQ(entries(), (std::set<std::string>{"c2", "c3", "a1", encoded("odd id")}));
}

// Names the runs after the send form: 0 is "plain", 1 is "mainloop".
INSTANTIATE_TEST_SUITE_P(SendForms, ServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return info.param ? std::string("mainloop") : std::string("plain");
                         });

}  // namespace
}  // namespace commit_test
