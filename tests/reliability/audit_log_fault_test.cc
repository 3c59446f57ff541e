// The audit log's append with each of its system calls failed in turn: the
// append says it did not record, nothing it leaves breaks the chain, and
// the next append records again.
#include <errno.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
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
  // A group that the new files do not have of themselves, so that each is
  // given it.
  settings.group = 4321;
  ASSERT_TRUE(audit::Log(settings).append({entry(0), entry(1)}));
  // Files that hold two records, so that each append of two rotates once
  // on its way, and makes the same calls as the one before.
  struct stat st;
  ASSERT_EQ(stat(settings.path.c_str(), &st), 0);
  settings.max_bytes = static_cast<size_t>(st.st_size) * 5 / 4;
  // A writer that appends once (it opens every file) and one that appends
  // again (it keeps them open and checks them by name).
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "files kept open" : "files opened");
    std::optional<audit::Log> log;
    auto writer = [&]() -> audit::Log & {
      if (!kept || !log) log.emplace(settings);
      return *log;
    };
    ASSERT_TRUE(writer().append({entry(2), entry(3)}));
    // How many calls an append makes, rotation included.
    posix_fault_reset();
    ASSERT_TRUE(writer().append({entry(4), entry(5)}));
    const int calls = posix_fault_calls(GetParam());
    ASSERT_GT(calls, 0) << GetParam() << " is not called";

    int n = 6;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(GetParam()) + " call " + std::to_string(nth));
      posix_fault_reset();
      posix_fault_arm(GetParam(), nth, EIO);
      std::string error;
      EXPECT_FALSE(writer().append({entry(n), entry(n + 1)}, &error));
      EXPECT_EQ(error.rfind("not recorded in the audit log: ", 0), 0u) << error;
      posix_fault_reset();
      n += 2;
      // Twice: after a failure the writer opens its files afresh, and the
      // next one keeps them again.
      ASSERT_TRUE(writer().append({entry(n), entry(n + 1)}));
      ASSERT_TRUE(writer().append({entry(n + 2), entry(n + 3)}));
      n += 4;
      audit::Verdict verdict;
      ASSERT_TRUE(audit::verify_log(settings.path, &verdict, &error)) << error;
      EXPECT_TRUE(verdict.intact()) << verdict.findings.back().message;
    }
  }
}

// The chain's end comes from the head while the current file is as the
// head left it: the append reads the head and nothing of the log; a file
// changed under it is read back, and once.
class AuditReadTest : public testing_support::HostTest {
 protected:
  void TearDown() override {
    posix_fault_reset();
    HostTest::TearDown();
  }
};

TEST_F(AuditReadTest, AppendReadsBackOnlyAFileThatChanged) {
  const audit::Settings settings = audit::settings_from_environment("audit_fault_test");
  audit::Log log(settings);
  ASSERT_TRUE(log.append({entry(0), entry(1)}));
  posix_fault_reset();
  ASSERT_TRUE(log.append({entry(2)}));
  EXPECT_EQ(posix_fault_calls("pread"), 1);
  EXPECT_EQ(posix_fault_calls("pwrite"), 1);
  EXPECT_EQ(posix_fault_calls("fdatasync"), 1);

  // Another writer's record, as one that keeps no head writes it.
  ASSERT_TRUE(log.append({entry(3)}, nullptr, audit::Log::Sync::kLater));
  posix_fault_reset();
  ASSERT_TRUE(log.append({entry(4)}));
  EXPECT_GT(posix_fault_calls("pread"), 1);
  posix_fault_reset();
  ASSERT_TRUE(log.append({entry(5)}));
  EXPECT_EQ(posix_fault_calls("pread"), 1);

  // A head that could not be written costs the next append a read back,
  // not a record.
  posix_fault_arm("pwrite", 1, EIO);
  EXPECT_TRUE(log.append({entry(6)}));
  posix_fault_reset();
  ASSERT_TRUE(log.append({entry(7)}));
  EXPECT_GT(posix_fault_calls("pread"), 1);
  audit::Verdict verdict;
  std::string error;
  ASSERT_TRUE(audit::verify_log(settings.path, &verdict, &error)) << error;
  EXPECT_TRUE(verdict.findings.empty()) << verdict.findings.front().message;
  EXPECT_EQ(verdict.last_seq, 8);
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditFaultTest,
                         testing::Values("open", "fstat", "fchown", "rename", "fdatasync", "pread"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace reliability
