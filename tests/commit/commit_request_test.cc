// What a commit asks for: the operations it queues in one request (client)
// or applies directly (server), in order, and when it sends nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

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

// Long lists: the ids each side lacks, in the order of its own list, with
// an id repeated in the old list asked for as often as it appears. The old
// list holds ids [0, old_count) and then id 0 again, the new one ids
// [shift, shift + new_count), in that order or from the last to the first.
// Lengths on both sides of 16, where a list is no longer only searched
// element by element, and lists in the same order, where most ids are found
// at the place after the last one.
struct LongListCase {
  size_t old_count, new_count, shift;
  bool reversed;
};

const LongListCase kLongLists[] = {
    {16, 16, 3, true},     {17, 17, 3, true},    {17, 1, 0, true},      {1, 17, 0, true},
    {40, 40, 0, true},     {300, 280, 25, true}, {200, 200, 200, true}, {16, 16, 3, false},
    {17, 17, 0, false},    {300, 301, 0, false}, {300, 280, 25, false}, {200, 200, 200, false},
    {300, 300, 40, false},
};

void PrintTo(const LongListCase &c, std::ostream *out) {
  *out << c.old_count << " old, " << c.new_count << " new, shift " << c.shift
       << (c.reversed ? ", reversed" : "");
}

class LongListTest : public CommitTest, public ::testing::WithParamInterface<LongListCase> {
 protected:
  const char *id(size_t i) {
    while (names_.size() <= i) names_.push_back("id" + std::to_string(names_.size()));
    return names_[i].c_str();
  }
  std::deque<std::string> names_;
};

TEST_P(LongListTest, EveryMissingIdInTheOrderOfItsList) {
  const LongListCase &c = GetParam();
  Ids old_ids = kEmpty, new_ids = kEmpty;
  for (size_t i = 0; i < c.old_count; ++i) old_ids.ids.push_back(id(i));
  old_ids.ids.push_back(id(0));
  // The new list's ids, by number, in its order.
  std::vector<size_t> new_order;
  for (size_t i = c.shift; i < c.shift + c.new_count; ++i) new_order.push_back(i);
  if (c.reversed) std::reverse(new_order.begin(), new_order.end());
  for (size_t i : new_order) new_ids.ids.push_back(id(i));

  auto in_new = [&](size_t i) { return i >= c.shift && i < c.shift + c.new_count; };
  std::vector<Op> expected;
  for (size_t i = 0; i < c.old_count; ++i)
    if (!in_new(i)) expected.push_back(disable(id(i), kWebPath));
  if (!in_new(0)) expected.push_back(disable(id(0), kWebPath));
  for (size_t i : new_order)
    if (i >= c.old_count) expected.push_back(enable(id(i), kWebPath));

  open_client();
  OwnedSet old_set = make_set("web", kWebPath, kEmpty, old_ids, kNull);
  OwnedSet new_set = make_set("web", kWebPath, kEmpty, new_ids, kNull);
  EXPECT_EQ(commit(old_set.get(), new_set.get()), 0);
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(service_updated, expected.empty() ? 0 : 1);
  // The lists compared are left as they were.
  char **ca = new_set->ca;
  for (size_t i = 0; i < new_ids.ids.size(); ++i) EXPECT_STREQ(ca[i], new_ids.ids[i]);
  EXPECT_EQ(ca[new_ids.ids.size()], nullptr);
}

INSTANTIATE_TEST_SUITE_P(LongLists, LongListTest, ::testing::ValuesIn(kLongLists),
                         [](const ::testing::TestParamInfo<LongListCase> &info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace commit_test
