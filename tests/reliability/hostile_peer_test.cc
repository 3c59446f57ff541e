// Set owners that try to hold the certificate service: requests of too many
// ops, an owner's budget spent, refused requests sent as fast as it can. Two
// set owners other than root (an attacker and a victim, each owning one
// set) and root; in every case the victim's directory and its audit records
// stay as they were, and the victim's and root's requests, sent while the
// attack goes on, are applied.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "as_user.h"
#include "cert_msg_reason.h"
#include "certsvc_process.h"
#include "host_fixture.h"
#include "msg_request.h"
#include "platform/cert_msg.h"

namespace reliability {
namespace {

using testing_support::Request;

constexpr uid_t kAttacker = 65534;
constexpr uid_t kVictim = 65533;
constexpr char kAttackerSet[] = "event/client/http/0";
constexpr char kVictimSet[] = "event/client/smtp/0";
constexpr char kRootSet[] = "event/client/imap/0";

// What one request of the attacker gets: 1 applied, 0 not, -1 unanswered;
// with a "not applied", its reason.
struct Answer {
  int result;
  int reason;
};

Answer send_ops(const char *path, const std::string &prefix, int count) {
  Request r;
  for (int i = 0; i < count; ++i) r.add(prefix + std::to_string(i), 1, path);
  const int result = r.send();
  return {result, result == 0 ? cert_msg_last_reason() : 0};
}

struct HeldService {
  const char *name;
  std::vector<std::string> args;
  // Run as the attacker: 0 when every answer was the one expected.
  std::function<int()> attack;
  // Records of the attacker's uid in the audit log, at most, besides one
  // for each second that the attack took (a slow machine's flood lasts
  // longer, and each of its seconds has its record).
  size_t attacker_records;
  const char *line;         // in the service's log
  size_t attacker_entries;  // in its own set afterwards
};

void PrintTo(const HeldService &c, std::ostream *out) { *out << c.name; }

const HeldService kHeldServices[] = {
    {"ARequestOverMaxOps",
     {"--max-ops", "1000"},
     [] {
       const Answer over = send_ops(kAttackerSet, "a", 1001);
       return over.result == 0 && over.reason == CERT_MSG_REASON_OVER_LIMIT ? 0 : 1;
     },
     1,
     "1001 ops: refused, more than 1000 ops, the most that --max-ops allows",
     0},
    {"ItsOpBudgetSpent",
     {"--max-ops-per-uid-minute", "100"},
     [] {
       // 60 of the 100 taken, then 60 more refused; the next 30 fit in the
       // 40 left, whatever filled back in between.
       const Answer first = send_ops(kAttackerSet, "a", 60);
       const Answer second = send_ops(kAttackerSet, "b", 60);
       const Answer third = send_ops(kAttackerSet, "c", 30);
       return first.result == 1 && second.result == 0 &&
                      second.reason == CERT_MSG_REASON_OVER_LIMIT && third.result == 1
                  ? 0
                  : 1;
     },
     60 + 1 + 30,
     "60 ops: refused, uid 65534 has 40 ops left of the 100 a minute that "
     "--max-ops-per-uid-minute allows",
     90},
    {"AFloodOfRefusedRequests",
     {},
     [] {
       // Each for the victim's set: refused, and each would have been one
       // synced record.
       for (int i = 0; i < 300; ++i) {
         const Answer refused = send_ops(kVictimSet, "x", 1);
         if (refused.result != 0 || refused.reason != CERT_MSG_REASON_NOT_PERMITTED) return 1;
       }
       return 0;
     },
     // The first, and the count when it is over.
     2,
     "may not change event/client/smtp/0 (its set directory belongs to uid 65533) (and ",
     0},
};

class HeldServiceTest : public testing_support::HostTest,
                        public testing::WithParamInterface<HeldService> {
 protected:
  void SetUp() override {
    if (!testing_support::can_change_ids()) GTEST_SKIP() << "needs root to run as set owners";
    HostTest::SetUp();
    // Group 0 reaches the socket (0660) through the base directory.
    ASSERT_EQ(chmod(base().c_str(), 0750), 0);
    for (const auto &[path, owner] : {std::pair{kAttackerSet, kAttacker},
                                      std::pair{kVictimSet, kVictim}, std::pair{kRootSet, 0u}}) {
      const std::string dir = cert_root() + path;
      ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
      ASSERT_EQ(chown(dir.c_str(), owner, 0), 0);
    }
    testing_support::write_file(cert_root() + kVictimSet + "/kept", "");
    setenv("VEDEVIZEVUZ_TIMEOUT_MS", "60000", 1);
  }
  void TearDown() override {
    unsetenv("VEDEVIZEVUZ_TIMEOUT_MS");
    if (testing_support::can_change_ids()) HostTest::TearDown();
  }

  std::string socket_path() const { return base() + "/certsvc.sock"; }
  std::string log_path() const { return base() + "/certsvc.log"; }
  std::string audit_log() const { return testing_support::read_file(base() + "/audit.log"); }

  // The audit records of uid.
  std::vector<std::string> records_of(uid_t uid) const {
    std::vector<std::string> lines;
    const std::string text = audit_log();
    const std::string field = "\"uid\":" + std::to_string(uid) + ",";
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.find(field) != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  bool log_shows(const std::string &text) const {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (testing_support::read_file(log_path()).find(text) != std::string::npos) return true;
      g_usleep(10 * 1000);
    }
    return false;
  }

  testing_support::CertsvcProcess service_{CERTSVC_PATH};
};

TEST_P(HeldServiceTest, OthersAreServedAndKeepTheirSets) {
  const HeldService &c = GetParam();
  testing_support::CertsvcProcess::Options options;
  options.args = c.args;
  options.log_path = log_path();
  ASSERT_TRUE(service_.start(options));
  ASSERT_TRUE(service_.wait_until_listening(socket_path()));
  // The victim's own request before the attack, so that its records are
  // there to be compared.
  EXPECT_EQ(testing_support::run_as(
                kVictim, 0, [] { return send_ops(kVictimSet, "v", 1).result == 1 ? 0 : 1; }),
            0);
  const std::set<std::string> victim_entries =
      testing_support::entries_of(cert_root() + kVictimSet);
  const std::vector<std::string> victim_records = records_of(kVictim);

  const gint64 attack_start = g_get_monotonic_time();
  const pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (!testing_support::take_ids(kAttacker, 0)) _exit(testing_support::kIdsNotTaken);
    _exit(c.attack());
  }
  // Root's requests while the attack goes on.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send_ops(kRootSet, "r" + std::to_string(i) + "-", 2).result, 1);
  int status = 0;
  ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
  const size_t attack_seconds =
      static_cast<size_t>((g_get_monotonic_time() - attack_start) / G_USEC_PER_SEC) + 1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // And the victim's own, after it.
  EXPECT_EQ(testing_support::run_as(kVictim, 0,
                                    [] {
                                      return send_ops(kRootSet, "v", 1).result == 0 &&
                                                     send_ops(kVictimSet, "w", 1).result == 1
                                                 ? 0
                                                 : 1;
                                    }),
            0);
  EXPECT_TRUE(log_shows(c.line)) << testing_support::read_file(log_path());
  EXPECT_EQ(service_.stop(SIGTERM), 0);

  std::set<std::string> expected = victim_entries;
  expected.insert("w0");
  EXPECT_EQ(testing_support::entries_of(cert_root() + kVictimSet), expected);
  std::vector<std::string> victim_after = records_of(kVictim);
  ASSERT_GE(victim_after.size(), victim_records.size());
  victim_after.resize(victim_records.size());
  EXPECT_EQ(victim_after, victim_records);
  EXPECT_LE(records_of(kAttacker).size(), c.attacker_records + attack_seconds);
  EXPECT_GE(records_of(kAttacker).size(), 1u);
  EXPECT_EQ(testing_support::entries_of(cert_root() + kRootSet).size(), 10u);
  EXPECT_EQ(testing_support::entries_of(cert_root() + kAttackerSet).size(), c.attacker_entries);
  // The victim's own refusal has its record, whatever the attacker's flood.
  bool refusal_recorded = false;
  for (const std::string &record : records_of(kVictim))
    refusal_recorded |= record.find("event/client/imap/0") != std::string::npos;
  EXPECT_TRUE(refusal_recorded);
}

INSTANTIATE_TEST_SUITE_P(Peers, HeldServiceTest, testing::ValuesIn(kHeldServices),
                         [](const testing::TestParamInfo<HeldService> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
