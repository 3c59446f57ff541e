// The record operations: member lists, field reads, copies and replacing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "rozeduzari.h"
#include "sets_fixture.h"
#include "vevaroderov_control.h"

namespace sets_test {
namespace {

using testing_support::LogCapture;
using testing_support::recorded_code;
using testing_support::recorded_message;

// The repeated a in web shows whether an operation drops repeats or keeps them. The set mail has
// no lists and no uid line, so it shows the defaults.
constexpr char kSets[] =
    "[web]\n"
    "path=event/client/http/0\n"
    "cert=a;b;a;\n"
    "ca=ca1;\n"
    "trusted=t1;\n"
    "uid=42\n"
    "[mail]\n"
    "path=event/client/smtp/0\n";

// Pairs the insert and the getter of one list, so that a single table can drive all three lists.
struct Kind {
  int (*insert)(CertSet *, char **);
  char **(*get)(const CertSet *);
};
constexpr Kind kCert{cert_set_insert_cert, cert_set_get_cert};
constexpr Kind kCa{cert_set_insert_ca, cert_set_get_ca};
constexpr Kind kTrusted{cert_set_insert_trusted, cert_set_get_trusted};

// The getter returns a new vector, which UniqueStrv frees once its text is built.
std::string shown(const Kind &kind, const CertSet *set) {
  UniqueStrv ids(kind.get(set));
  return show(ids.get());
}

class RecordTest : public SetsTest {
 protected:
  void SetUp() override {
    SetsTest::SetUp();
    open_registry(kSets);
    web_ = cert_set_lookup("web");
    ASSERT_NE(web_, nullptr);
  }
  // Borrowed from the registry. Once a test has replaced the set or closed the registry, this
  // pointer must not be read.
  CertSet *web_ = nullptr;
};

// Refers to one of the three Kind constants instead of copying it, because InsertTable finds the
// changed list by comparing addresses.
struct InsertCase {
  const char *kind_name;
  const Kind &kind;
  const char *ids;
  int result;
  const char *after;  // the kind's list afterwards; the others stay as loaded
};

// Repeats are dropped at their second place, so a,b,a,c becomes a,b,c. One unknown id, or an id of
// another kind, refuses the whole list, and the old one stays with its repeats. NULL and the empty
// list are both accepted and stay distinct.
const InsertCase kInsertCases[] = {
    {"cert", kCert, "a,b,a,c", 0, "a,b,c"},
    {"cert", kCert, "b,zz", 1, "a,b,a"},
    {"cert", kCert, "ca1", 1, "a,b,a"},
    {"cert", kCert, "NULL", 0, "NULL"},
    {"cert", kCert, "c", 0, "c"},
    {"ca", kCa, "ca2,ca1,ca2", 0, "ca2,ca1"},
    {"ca", kCa, "", 0, ""},
    {"ca", kCa, "a", 1, "ca1"},
    {"trusted", kTrusted, "ca1", 1, "t1"},
    {"trusted", kTrusted, "t1,t1", 0, "t1"},
    {"trusted", kTrusted, "NULL", 0, "NULL"},
};

TEST_F(RecordTest, InsertTable) {
  LogCapture log;
  for (const InsertCase &c : kInsertCases) {
    SCOPED_TRACE(testing::Message() << c.kind_name << " <- " << c.ids);
    // Each row changes a fresh copy, so rows don't build on one another and web_ stays as loaded
    // for comparing the other two lists.
    UniqueCertSet set(cert_set_copy_set(web_));
    UniqueStrv ids = list(c.ids);
    EXPECT_EQ(c.kind.insert(set.get(), ids.get()), c.result);
    for (const Kind *kind : {&kCert, &kCa, &kTrusted}) {
      EXPECT_EQ(shown(*kind, set.get()), kind == &c.kind ? c.after : shown(*kind, web_));
    }
  }
  // A refused insert is the caller's to report.
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(recorded_code(), 0);
}

// The refusal shows only in the return value 1: code 5 and its message survive.
TEST_F(RecordTest, RefusedInsertLeavesAnEarlierErrorAlone) {
  cert_util_error_code_msg(5, "earlier");
  UniqueStrv ids = list("a,nope");
  EXPECT_EQ(cert_set_insert_cert(web_, ids.get()), 1);
  EXPECT_EQ(recorded_code(), 5);
  EXPECT_EQ(recorded_message(), "earlier");
}

// Source and destination are the same vector, so the new list has to be complete before the old
// one is freed. The result a,b shows that repeats were dropped on the way.
TEST_F(RecordTest, InsertOfTheSetsOwnVector) {
  EXPECT_EQ(cert_set_insert_cert(web_, web_->cert), 0);
  EXPECT_EQ(show(web_->cert), "a,b");
}

TEST_F(RecordTest, InsertKeepsCopiesOfTheCallersStrings) {
  UniqueStrv ids = list("b,c");
  ASSERT_EQ(cert_set_insert_cert(web_, ids.get()), 0);
  // Writes into the caller's string and then frees the vector; a list that shared either would no
  // longer read b,c.
  ids.get()[0][0] = 'c';
  ids.reset();
  EXPECT_EQ(show(web_->cert), "b,c");
}

// Both the vector and its strings are the caller's: changing and freeing them leaves the record as
// it was.
TEST_F(RecordTest, GetHandsOutCopies) {
  UniqueStrv got(cert_set_get_cert(web_));
  ASSERT_NE(got.get(), web_->cert);
  EXPECT_EQ(show(got.get()), "a,b,a");  // repeats of a loaded list stay
  got.get()[0][0] = 'z';
  got.reset();
  EXPECT_EQ(show(web_->cert), "a,b,a");
}

// Unlike the lists, the path is returned as the record's own pointer, so the caller must not free
// it. A set without a uid line reads as 0.
TEST_F(RecordTest, PathAndUidAreTheRecordsOwn) {
  EXPECT_EQ(cert_set_get_path(web_), web_->path);
  EXPECT_STREQ(cert_set_get_path(web_), "event/client/http/0");
  EXPECT_EQ(cert_set_get_uid(web_), 42);
  EXPECT_EQ(cert_set_get_uid(cert_set_lookup("mail")), 0);
}

// Differing pointers with equal contents show a deep copy. It isn't registered, so freeing it
// leaves the lookup of web unchanged.
TEST_F(RecordTest, CopyIsEqualAndIndependent) {
  UniqueCertSet copy(cert_set_copy_set(web_));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), cert_set_lookup("web"));
  EXPECT_EQ(copy->uid, 42);
  EXPECT_STREQ(copy->name, "web");
  EXPECT_NE(copy->name, web_->name);
  EXPECT_STREQ(copy->path, "event/client/http/0");
  EXPECT_EQ(show(copy->cert), "a,b,a");
  EXPECT_NE(copy->cert, web_->cert);
  EXPECT_EQ(cert_set_cmp_sets(copy.get(), web_), 0);
  EXPECT_EQ(cert_set_cmp_sets(web_, copy.get()), 0);
  copy.reset();
  EXPECT_EQ(cert_set_lookup("web"), web_);
  EXPECT_EQ(show(web_->cert), "a,b,a");
}

// Needs no fixture, since copying a record takes nothing from the registry.
TEST(CopySet, KeepsNoListAndEmptyListApart) {
  UniqueCertSet set = make_set("s", "f/a/s/0", "NULL", "", "t,t");
  UniqueCertSet copy(cert_set_copy_set(set.get()));
  EXPECT_EQ(show(copy->cert), "NULL");
  EXPECT_EQ(show(copy->ca), "");
  EXPECT_EQ(show(copy->trusted), "t,t");
  EXPECT_EQ(cert_set_copy_set(nullptr), nullptr);
}

TEST_F(RecordTest, ReplaceWithNullRemovesTheSet) {
  cert_set_replace_set(web_, nullptr);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_EQ(cert_set_size(), 1u);
}

TEST_F(RecordTest, ReplaceWithAChangedCopy) {
  UniqueCertSet copy(cert_set_copy_set(web_));
  UniqueStrv ids = list("c");
  ASSERT_EQ(cert_set_insert_cert(copy.get(), ids.get()), 0);
  // Ownership must leave the smart pointer before the registry takes the record, or both would
  // free it.
  CertSet *changed = copy.release();  // the registry's from here on
  cert_set_replace_set(web_, changed);
  EXPECT_EQ(cert_set_lookup("web"), changed);
  EXPECT_EQ(show(cert_set_lookup("web")->cert), "c");
}

// The registered record is found by name, not by address: an unregistered copy named web is enough
// to remove web. The copy stays with its owner and can still be read.
TEST_F(RecordTest, ReplaceThroughACopyReleasesOnlyTheRegisteredRecord) {
  UniqueCertSet copy(cert_set_copy_set(web_));
  cert_set_replace_set(copy.get(), nullptr);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_STREQ(copy->name, "web");
}

// Old and new are one record, so freeing the old one first would leave the registry with a
// dangling entry.
TEST_F(RecordTest, ReplaceOfARecordByItselfChangesNothing) {
  cert_set_replace_set(web_, web_);
  EXPECT_EQ(cert_set_lookup("web"), web_);
  EXPECT_EQ(show(web_->cert), "a,b,a");
}

// Here mail is already in the table. Web goes, and mail must not be freed when it is entered again
// under its own name.
TEST_F(RecordTest, ReplaceByASetRegisteredUnderItsOwnName) {
  CertSet *mail = cert_set_lookup("mail");
  cert_set_replace_set(web_, mail);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_EQ(cert_set_lookup("mail"), mail);
  EXPECT_STREQ(mail->path, "event/client/smtp/0");
}

// Two records leave and one enters: web is removed and the old mail is displaced, which takes the
// size from 2 to 1.
TEST_F(RecordTest, ReplaceByARecordNamedLikeAnotherSetTakesItsPlace) {
  UniqueCertSet other(cert_set_copy_set(cert_set_lookup("mail")));
  CertSet *new_mail = other.release();
  cert_set_replace_set(web_, new_mail);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
  EXPECT_EQ(cert_set_lookup("mail"), new_mail);
  EXPECT_EQ(cert_set_size(), 1u);
}

// The new record is entered under its own name, not under that of the set it replaces.
TEST_F(RecordTest, ReplaceRegistersANewName) {
  CertSet *fresh = make_set("fresh", "event/server/http/0", "a").release();
  cert_set_replace_set(web_, fresh);
  EXPECT_EQ(cert_set_lookup("fresh"), fresh);
  EXPECT_EQ(cert_set_lookup("web"), nullptr);
}

// Records outlive a closed registry; without id tables no id is known, and
// without a set table there is nothing to replace.
TEST_F(RecordTest, ClosedRegistry) {
  UniqueCertSet copy(cert_set_copy_set(web_));
  UniqueCertSet other = make_set("other", "event/server/http/0");
  cert_set_destroy();
  UniqueStrv known = list("a");
  UniqueStrv empty = list("");
  EXPECT_EQ(cert_set_insert_cert(copy.get(), known.get()), 1);
  // Even an empty list is refused without an id table, while the NULL list below is accepted, as
  // it has no ids to look up.
  EXPECT_EQ(cert_set_insert_ca(copy.get(), empty.get()), 1);
  EXPECT_EQ(show(copy->cert), "a,b,a");
  EXPECT_EQ(show(copy->ca), "ca1");
  EXPECT_EQ(cert_set_insert_trusted(copy.get(), nullptr), 0);
  EXPECT_EQ(copy->trusted, nullptr);
  // Passed with get(), not release(): nothing is registered, so other keeps its record and frees
  // it.
  cert_set_replace_set(copy.get(), other.get());
  EXPECT_EQ(cert_set_lookup("other"), nullptr);
}

// A NULL set outweighs the ids, so even a NULL list, accepted elsewhere, gives 1. The uid 0 is
// also what a set without a uid line returns, so it doesn't signal failure by itself. The last two
// calls only have to return.
TEST(NullSet, FailureValues) {
  UniqueStrv ids = list("a");
  EXPECT_EQ(cert_set_insert_cert(nullptr, ids.get()), 1);
  EXPECT_EQ(cert_set_insert_ca(nullptr, nullptr), 1);
  EXPECT_EQ(cert_set_insert_trusted(nullptr, ids.get()), 1);
  EXPECT_EQ(cert_set_get_cert(nullptr), nullptr);
  EXPECT_EQ(cert_set_get_ca(nullptr), nullptr);
  EXPECT_EQ(cert_set_get_trusted(nullptr), nullptr);
  EXPECT_EQ(cert_set_get_path(nullptr), nullptr);
  EXPECT_EQ(cert_set_get_uid(nullptr), 0);
  EXPECT_EQ(cert_set_get_function(nullptr), nullptr);
  cert_set_destroy_set(nullptr);
  cert_set_replace_set(nullptr, nullptr);
}

struct FunctionCase {
  const char *path;
  const char *function;  // nullptr: refused as a bad path
};

// The function is whatever precedes the first slash: a leading slash gives an empty string, not
// NULL, and a//b gives a. Only a path without any slash is refused.
constexpr FunctionCase kFunctionCases[] = {
    {"event/client/http/0", "event"},
    {"/client/http/0", ""},
    {"event/", "event"},
    {"a//b", "a"},
    {"noslash", nullptr},
    {"", nullptr},
};

// The registry is never opened; a record built by hand is enough.
TEST_F(SetsTest, GetFunction) {
  for (const FunctionCase &c : kFunctionCases) {
    SCOPED_TRACE(c.path);
    // A refused row records code 1, which would otherwise carry over into the next row.
    cert_util_control_clear_error();
    UniqueCertSet set = make_set("s", c.path);
    LogCapture log;
    rozeduzari::UniqueString function(cert_set_get_function(set.get()));
    if (c.function != nullptr) {
      EXPECT_STREQ(function.get(), c.function);
      EXPECT_TRUE(log.entries().empty());
      EXPECT_EQ(recorded_code(), 0);
    } else {
      const std::string message = "Bad path '" + std::string(c.path) + "'";
      EXPECT_EQ(function, nullptr);
      EXPECT_TRUE(log.warnings_are({message}));
      EXPECT_EQ(recorded_code(), 1);
      EXPECT_EQ(recorded_message(), message);
    }
  }
}

}  // namespace
}  // namespace sets_test
