// What a commit asks for: the operations it queues in one request (client)
// or applies directly (server), in order, and when it sends nothing.
#include <gtest/gtest.h>

#include "commit_fixture.h"
#include "roruruv_control.h"
#include "vedevizevuZ_control.h"

namespace commit_test {
namespace {

constexpr const char kNewPath[] = "event/client/http/1";

struct ChangeCase {
  const char *name;
  bool has_old;
  Ids old_cert, old_ca, old_trusted;
  bool has_new;
  Ids new_cert, new_ca, new_trusted;
  std::vector<Op> ops;  // in the order the service must see them
};

// Old records carry kWebPath, new ones kNewPath, so each operation shows
// which record its path came from.
const ChangeCase kChanges[] = {
    {"edit: removals of every kind before the first addition",
     true,
     {"c1", "c2", "c3"},
     {"a1"},
     {"t1"},
     true,
     {"c2"},
     {"a1", "c1", "a2"},
     kNull,
     {disable("c1", kWebPath), disable("c3", kWebPath), disable("t1", kWebPath),
      enable("c1", kNewPath), enable("a2", kNewPath)}},
    {"an id moved from cert to ca: disabled, then enabled",
     true,
     {"c1"},
     kNull,
     kNull,
     true,
     kEmpty,
     {"c1"},
     kNull,
     {disable("c1", kWebPath), enable("c1", kNewPath)}},
    {"new set: every member enabled",
     false,
     kNull,
     kNull,
     kNull,
     true,
     {"c1", "c2"},
     {"a1"},
     {"t1"},
     {enable("c1", kNewPath), enable("c2", kNewPath), enable("a1", kNewPath),
      enable("t1", kNewPath)}},
    {"removal: every member disabled",
     true,
     {"c1"},
     {"a1", "a2"},
     {"t1"},
     false,
     kNull,
     kNull,
     kNull,
     {disable("c1", kWebPath), disable("a1", kWebPath), disable("a2", kWebPath),
      disable("t1", kWebPath)}},
    {"same ids in another order: nothing",
     true,
     {"c1", "c2"},
     {"a1", "a2"},
     {"t1"},
     true,
     {"c2", "c1"},
     {"a2", "a1"},
     {"t1"},
     {}},
    {"NULL and empty lists hold no id: nothing",
     true,
     kNull,
     kEmpty,
     kNull,
     true,
     kEmpty,
     kNull,
     kNull,
     {}},
    {"both records NULL: nothing", false, kNull, kNull, kNull, false, kNull, kNull, kNull, {}},
};

void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.name; }

class ChangeTest : public CommitTest, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  // Runs the case's commit; the request's operations end up in sent() or
  // applied().
  int run_case() {
    const ChangeCase &c = GetParam();
    OwnedSet old_set, new_set;
    if (c.has_old) old_set = make_set("web", kWebPath, c.old_cert, c.old_ca, c.old_trusted);
    if (c.has_new) new_set = make_set("web", kNewPath, c.new_cert, c.new_ca, c.new_trusted);
    return commit(old_set.get(), new_set.get());
  }
};

TEST_P(ChangeTest, ClientQueuesTheOperationsInOneRequest) {
  open_client();
  EXPECT_EQ(run_case(), 0);
  const ChangeCase &c = GetParam();
  EXPECT_EQ(sent(), c.ops);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 1);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_add_op"), static_cast<int>(c.ops.size()));
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req"), c.ops.empty() ? 0 : 1);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req_mainloop"), 0);
  EXPECT_EQ(service_updated, c.ops.empty() ? 0 : 1);
  EXPECT_TRUE(applied().empty());
  EXPECT_TRUE(log.warnings_are({}));
  EXPECT_EQ(testing_support::recorded_code(), 0);
}

TEST_P(ChangeTest, ServerAppliesEachOperationAndSendsNothing) {
  open_server();
  EXPECT_EQ(run_case(), 0);
  EXPECT_EQ(applied(), GetParam().ops);
  // The request is still made, found empty and freed.
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 1);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_add_op"), 0);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req"), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(service_updated, 0);
  EXPECT_TRUE(log.warnings_are({}));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(CommitTest, MainloopClientSendsWithTheMainloopForm) {
  open_client(1);
  OwnedSet old_set = make_set("web", kWebPath, {"c1"}, kNull, kNull);
  EXPECT_EQ(commit(old_set.get(), cert_set_lookup("web")), 0);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req_mainloop"), 1);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_send_req"), 0);
  EXPECT_EQ(sent(), (std::vector<Op>{enable("c2", kWebPath), enable("a1", kWebPath)}));
  EXPECT_EQ(service_updated, 1);
}

TEST_F(CommitTest, ServerGoesOnWhenEnablingFails) {
  open_server();
  cert_enable_control_fail("cert_disable", 1);
  cert_enable_control_fail("cert_enable", 1);
  OwnedSet old_set = make_set("web", kWebPath, {"c1", "c2"}, kNull, kNull);
  OwnedSet new_set = make_set("web", kWebPath, {"c3"}, {"a1"}, kNull);
  EXPECT_EQ(commit(old_set.get(), new_set.get()), 0);
  EXPECT_EQ(applied(), (std::vector<Op>{disable("c1", kWebPath), disable("c2", kWebPath),
                                        enable("c3", kWebPath), enable("a1", kWebPath)}));
  EXPECT_NE(cert_enable_control_log(0)->result, 0);
  EXPECT_EQ(service_updated, 0);
  EXPECT_TRUE(log.warnings_are({}));
}

// A removal of the registered record drops it from the registry and, through
// the rewrite, from the file.
TEST_F(CommitTest, RemovalOfTheRegisteredRecordDropsTheSet) {
  open_client();
  EXPECT_EQ(commit(cert_set_lookup("web"), nullptr), 0);
  EXPECT_EQ(sent(), (std::vector<Op>{disable("c1", kWebPath), disable("c2", kWebPath),
                                     disable("a1", kWebPath)}));
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_FALSE(set_file_has_group("web"));
  EXPECT_TRUE(set_file_has_group("mail"));
}

// The usual edit: copy, change the registered record, commit the pair.
TEST_F(CommitTest, EditThroughTheRegisteredRecordReachesTheFile) {
  open_client();
  CertSet *web = cert_set_lookup("web");
  OwnedSet before(cert_set_copy_set(web));
  const char *cert[] = {"c2", "c3", nullptr};
  ASSERT_EQ(cert_set_insert_cert(web, const_cast<char **>(cert)), 0);
  EXPECT_EQ(commit(before.get(), web), 0);
  EXPECT_EQ(sent(), (std::vector<Op>{disable("c1", kWebPath), enable("c3", kWebPath)}));
  EXPECT_EQ(set_file_value("web", "cert"), "c2;c3;");
  EXPECT_EQ(set_file_value("web", "note"), "<absent>");
}

}  // namespace
}  // namespace commit_test
