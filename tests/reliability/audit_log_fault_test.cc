// The audit log's append with each of its system calls failed in turn: the
// append says it did not record, nothing it leaves breaks the chain, and
// the next append records again.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "audit_chain.h"
#include "audit_log.h"
#include "host_fixture.h"
#include "posix_faults.h"

namespace reliability {
namespace {

audit::Entry entry(int n) {
  audit::Entry out;
  out.text("source", "test").number("uid", n).text("event", "op").bytes("id", "corp-root");
  return out;
}

class AuditFaultTest : public testing_support::HostTest,
                       public testing::WithParamInterface<const char *> {
 protected:
  void TearDown() override {
    posix_fault_reset();
    HostTest::TearDown();
  }
};

TEST_P(AuditFaultTest, FailedAppendLeavesTheChainWhole) {
  audit::Settings settings = audit::settings_from_environment("audit_fault_test");
  // Small files, so that the appends rotate as well; a group that the new
  // files do not have of themselves, so that each is given it.
  settings.max_bytes = 600;
  settings.group = 4321;
  audit::Log log(settings);
  // How many calls an append makes, rotation included.
  ASSERT_TRUE(log.append({entry(0), entry(1)}));
  posix_fault_reset();
  ASSERT_TRUE(log.append({entry(2), entry(3)}));
  const int calls = posix_fault_calls(GetParam());
  ASSERT_GT(calls, 0) << GetParam() << " is not called";

  int n = 4;
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(std::string(GetParam()) + " call " + std::to_string(nth));
    posix_fault_reset();
    posix_fault_arm(GetParam(), nth, EIO);
    std::string error;
    EXPECT_FALSE(log.append({entry(n), entry(n + 1)}, &error));
    EXPECT_EQ(error.rfind("not recorded in the audit log: ", 0), 0u) << error;
    posix_fault_reset();
    n += 2;
    ASSERT_TRUE(log.append({entry(n), entry(n + 1)}));
    n += 2;
    audit::Verdict verdict;
    ASSERT_TRUE(audit::verify_log(settings.path, &verdict, &error)) << error;
    EXPECT_TRUE(verdict.intact()) << verdict.findings.back().message;
  }
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditFaultTest,
                         testing::Values("open", "fstat", "fchown", "rename", "fdatasync"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace reliability
