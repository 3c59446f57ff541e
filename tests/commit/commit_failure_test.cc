// How a commit fails: before the request is answered nothing changes; after
// it, the save's failures leave the registry changed and the file as each
// step left it.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "commit_fixture.h"
#include "platform/cert_util.h"
#include "posix_faults.h"
#include "vazadaz_iduzi_control.h"
#include "vedevizevuZ_control.h"
#include "vevaroderov_control.h"

namespace commit_test {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

// Where a case's setup writes, since the fixture's own helpers are not
// reachable from a case table.
struct Files {
  std::string set_file;
  std::string properties;
};

// compare clamps its length to the text's end, so a text shorter than the prefix comes out unequal
// instead of throwing.
bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- Before the answer: nothing sent, nothing changed ---------------------

struct RequestFault {
  const char *name;
  int use_mainloop;
  const char *function;  // armed to fail its nth call; NULL for none
  int nth;
  // 1 accepts and 0 refuses; it matters only when no armed call fails first.
  int answer;                       // the service's reply
  std::vector<std::string> logged;  // before the report
  // 0 when the request does not get out, 3 when it is refused on arrival with web's three disables
  // in it.
  size_t answered;                  // operations the service saw
};

// gtest finds this through argument-dependent lookup and prints the case's name in place of the
// struct's bytes.
void PrintTo(const RequestFault &f, std::ostream *out) { *out << f.name; }

// The removal of "web" queues disable c1, c2, a1.
const RequestFault kRequestFaults[] = {
    {"first operation not queued", 0, "cert_msg_add_op", 1, 1, {"Failed to add c1"}, 0},
    {"second operation not queued", 0, "cert_msg_add_op", 2, 1, {"Failed to add c2"}, 0},
    {"last operation not queued", 0, "cert_msg_add_op", 3, 1, {"Failed to add a1"}, 0},
    {"send fails", 0, "cert_msg_send_req", 1, 1, {}, 0},
    {"mainloop send fails", 1, "cert_msg_send_req_mainloop", 1, 1, {}, 0},
    {"service refuses", 0, nullptr, 0, 0, {"Failed to configure certificates"}, 3},
    {"service refuses, mainloop", 1, nullptr, 0, 0, {"Failed to configure certificates"}, 3},
};

class RequestFaultTest : public CommitTest, public ::testing::WithParamInterface<RequestFault> {};

TEST_P(RequestFaultTest, LeavesRegistryAndFileAsTheyWere) {
  const RequestFault &f = GetParam();
  service_answer = f.answer;
  open_client(f.use_mainloop);
  if (f.function) cert_msg_control_fail(f.function, f.nth);
  const auto registry = registry_snapshot();

  // A null new set asks for removal, so the ids of web are what the request has to disable.
  EXPECT_EQ(commit(cert_set_lookup("web"), nullptr), 1);

  EXPECT_EQ(service_updated, 0);
  std::vector<std::string> warnings = f.logged;
  warnings.push_back("Error configuring certs");
  EXPECT_TRUE(log.warnings_are(warnings));
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(recorded_message(), "Error configuring certs");
  EXPECT_EQ(sent().size(), f.answered);
  if (f.function && std::string(f.function) == "cert_msg_add_op") {
    // With nth 2 the count has to stay at 2: once c2 fails, a1 is not tried.
    EXPECT_EQ(cert_msg_control_calls("cert_msg_add_op"), f.nth);  // none after it
  }
  EXPECT_EQ(registry_snapshot(), registry);
  EXPECT_EQ(read_set_file(), kSetFile);
}

INSTANTIATE_TEST_SUITE_P(Faults, RequestFaultTest, ::testing::ValuesIn(kRequestFaults),
                         [](const ::testing::TestParamInfo<RequestFault> &info) {
                           // gtest takes only letters, digits and underscores in these names, so
                           // the spaced case names cannot serve; the index gives case0, case1 and
                           // so on.
                           return "case" + std::to_string(info.index);
                         });

// A failure recorded earlier stays the recorded one.
TEST_F(CommitTest, EarlierRecordedErrorStays) {
  open_client();
  cert_util_error_code_msg(13, "earlier");
  service_answer = 0;
  // This old state lists c3 where the registered web has c1, c2 and a1, so there is a difference
  // to send and the refusal is reached.
  OwnedSet old_set = make_set("web", kWebPath, {"c3"}, kNull, kNull);
  EXPECT_EQ(commit(old_set.get(), cert_set_lookup("web")), 1);
  EXPECT_EQ(recorded_code(), 13);
  EXPECT_EQ(recorded_message(), "earlier");
  EXPECT_TRUE(log.warnings_are({"Failed to configure certificates", "Error configuring certs"}));
}

// ---- After the answer: the save --------------------------------------------

enum class FileAfter { unchanged, rewritten, missing };

struct SaveFault {
  const char *name;
  // Runs after the client is open and web has been changed, so the fault hits the commit and not
  // the setup.
  std::function<void(const Files &)> arm;
  // A failed chown is the one case with 0: it is logged and recorded, yet the commit succeeds.
  int result;
  // A %p stands for the set file's path, known only at run time. With NULL the test also expects
  // no recorded error, so the result alone tells of the failure.
  const char *warning;  // prefix of the one warning, or NULL for none
  FileAfter file;
};

void PrintTo(const SaveFault &f, std::ostream *out) { *out << f.name; }

class SaveFaultTest : public CommitTest, public ::testing::WithParamInterface<SaveFault> {
 protected:
  Files files() const { return Files{set_file_path(), properties_path()}; }
  std::string expand(const char *warning) {
    std::string text = warning;
    size_t at = text.find("%p");
    // Without this test a text that has no %p would make replace throw out_of_range at npos.
    if (at != std::string::npos) text.replace(at, 2, set_file_path());
    return text;
  }
};

// Encoding counts run over the whole save: c1, c2, c3 and a1 of web plus one id of mail make five,
// so 5 fails the last. The file stays unchanged even then, which pins that nothing is written
// until each id is encoded. A mode failure comes after the write, so the new content is already in
// place.
const SaveFault kSaveFaults[] = {
    {"set file missing", [](const Files &f) { ASSERT_EQ(unlink(f.set_file.c_str()), 0); }, 1,
     "Failed to open file '%p', 4 ", FileAfter::missing},
    {"first id cannot be encoded",
     [](const Files &) { keyfile_codec_control_fail("keyfile_encode", 1); }, 1, nullptr,
     FileAfter::unchanged},
    {"last id cannot be encoded",
     [](const Files &) { keyfile_codec_control_fail("keyfile_encode", 5); }, 1, nullptr,
     FileAfter::unchanged},
    {"mode cannot be set",
     [](const Files &) { cert_util_control_fail("cert_util_set_mode_by_name", 1); }, 1, nullptr,
     FileAfter::rewritten},
    {"chown fails", [](const Files &) { posix_fault_arm("chown", 1, EPERM); }, 0,
     "Failed to chown file '%p'", FileAfter::rewritten},
    {"write fails", [](const Files &) { posix_fault_arm("rename", 1, EACCES); }, 1,
     "Failed to write file '%p', 2 ", FileAfter::unchanged},
    {"write and mode fail: the write failure goes untold",
     [](const Files &) {
       posix_fault_arm("rename", 1, EACCES);
       cert_util_control_fail("cert_util_set_mode_by_name", 1);
     },
     1, nullptr, FileAfter::unchanged},
};

// Adds c3 to "web" (5 ids to encode in all, with "mail"), then fails one
// step of the save.
TEST_P(SaveFaultTest, RequestTookEffectFileAsTheStepLeftIt) {
  const SaveFault &f = GetParam();
  open_client();
  CertSet *web = cert_set_lookup("web");
  // Taken before the insert, which changes the registered set in place; the commit learns what is
  // new by comparing this copy with web.
  OwnedSet before(cert_set_copy_set(web));
  const char *cert[] = {"c1", "c2", "c3", nullptr};
  ASSERT_EQ(cert_set_insert_cert(web, const_cast<char **>(cert)), 0);
  // A fatal assertion inside arm leaves only the lambda; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(f.arm(files()));

  EXPECT_EQ(commit(before.get(), web), f.result);

  // Holds even where the result is 1: the service has taken the request, which tells a failed save
  // from a failed request.
  EXPECT_EQ(service_updated, 1);
  EXPECT_EQ(sent(), (std::vector<Op>{enable("c3", kWebPath)}));
  if (f.warning) {
    std::string expected = expand(f.warning);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(starts_with(log.messages()[0], expected)) << log.messages()[0];
    EXPECT_EQ(recorded_code(), 1);
    EXPECT_EQ(recorded_message(), log.messages()[0]);
  } else {
    EXPECT_TRUE(log.warnings_are({}));
    EXPECT_EQ(recorded_code(), 0);
  }
  switch (f.file) {
    case FileAfter::unchanged:
      EXPECT_EQ(read_set_file(), kSetFile);
      break;
    case FileAfter::rewritten:
      EXPECT_EQ(set_file_value("web", "cert"), "c1;c2;c3;");
      // The save writes from the registry, which does not carry note, so a rewrite drops that key;
      // its absence proves the file is new.
      EXPECT_EQ(set_file_value("web", "note"), "<absent>");
      break;
    case FileAfter::missing:
      EXPECT_FALSE(g_file_test(set_file_path().c_str(), G_FILE_TEST_EXISTS));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest, ::testing::ValuesIn(kSaveFaults),
                         [](const ::testing::TestParamInfo<SaveFault> &info) {
                           return "case" + std::to_string(info.index);
                         });

// Mode and owner are set before a failed write is told.
TEST_F(CommitTest, FailedWriteStillSetsModeAndOwner) {
  open_client();
  posix_fault_arm("rename", 1, EACCES);
  // Two null sets change nothing, which leaves the save as the step under test.
  EXPECT_EQ(commit(nullptr, nullptr), 1);
  EXPECT_EQ(cert_util_control_calls("cert_util_set_mode_by_name"), 1);
  EXPECT_EQ(posix_fault_calls("chown"), 1);
}

// A removal whose save fails is still out of the registry.
TEST_F(CommitTest, RemovalWithFailedSaveLeavesTheRegistry) {
  open_client();
  // Removed only after loading, so the registry is complete and the save alone misses the file.
  ASSERT_EQ(unlink(set_file_path().c_str()), 0);
  EXPECT_EQ(commit(cert_set_lookup("mail"), nullptr), 1);
  EXPECT_EQ(service_updated, 1);
  EXPECT_EQ(cert_set_lookup("mail"), nullptr);
  EXPECT_NE(cert_set_lookup("web"), nullptr);
}

// Every encoding of a save failed in turn: each time the file is the old one
// and still loads to the same registry.
TEST_F(CommitTest, EachEncodingFailureLeavesTheFileLoadable) {
  open_client();
  // Brings the file into the form the save gives it, so that saved is a text later saves would
  // repeat, and counts the encodings of one save.
  ASSERT_EQ(commit(nullptr, nullptr), 0);
  const std::string saved = read_set_file();
  const int encodings = keyfile_codec_control_calls("keyfile_encode");
  ASSERT_EQ(encodings, 4);
  const auto registry = registry_snapshot();
  for (int nth = 1; nth <= encodings; ++nth) {
    SCOPED_TRACE(nth);
    // Clears the call count along with the old fault, so nth counts from the commit below.
    keyfile_codec_control_reset();
    keyfile_codec_control_fail("keyfile_encode", nth);
    EXPECT_EQ(commit(nullptr, nullptr), 1);
    EXPECT_EQ(keyfile_codec_control_calls("keyfile_encode"), nth);
    EXPECT_EQ(read_set_file(), saved);
  }
  keyfile_codec_control_reset();
  cert_set_destroy();
  ASSERT_EQ(cert_set_init(0), 0);
  EXPECT_EQ(registry_snapshot(), registry);
  EXPECT_TRUE(log.warnings_are({}));
}

// A name GKeyFile cannot carry as a group would vanish from the file: the
// save refuses before writing.
TEST_F(CommitTest, UnstorableSetNameFailsTheSave) {
  open_client();
  for (const char *name : {"bad[name", "bad]name", "bad\nname", ""}) {
    SCOPED_TRACE(name);
    log.clear();
    // The first recorded error stays, so without this the later rounds would check the code left
    // by the first.
    cert_util_control_clear_error();
    // cert_set_replace_set returns early on a null old set, so same_name only lends its name. The
    // table takes over registered, hence the release.
    OwnedSet same_name = make_set(name, kMailPath, kNull, kNull, kNull);
    CertSet *registered = make_set(name, kMailPath, kNull, kNull, kNull).release();
    cert_set_replace_set(same_name.get(), registered);
    ASSERT_EQ(cert_set_lookup(name), registered);
    EXPECT_EQ(commit(nullptr, nullptr), 1);
    EXPECT_TRUE(log.warnings_are({"Certificate set name is not valid"}));
    EXPECT_EQ(recorded_code(), 1);
    EXPECT_EQ(read_set_file(), kSetFile);
    // Removes the entry, and the table's destructor frees registered, so each round has just its
    // own bad name.
    cert_set_replace_set(registered, nullptr);
  }
}

// ---- Refused: no complete registry ---------------------------------------

struct Refusal {
  const char *name;
  std::function<void(const Files &)> open;
};

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.name; }

class RefusalTest : public CommitTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void open() { GetParam().open(Files{set_file_path(), properties_path()}); }
};

const Refusal kRefusals[] = {
    {"never opened", [](const Files &) {}},
    {"closed again",
     [](const Files &) {
       ASSERT_EQ(cert_set_init_server(0), 0);
       cert_set_destroy();
     }},
    {"server init failed on the set file",
     [](const Files &f) {
       testing_support::write_file(f.set_file,
                                   std::string(kSetFile) + "[bad]\npath=x/y/z/0\ncert=%zz;\n");
       ASSERT_EQ(cert_set_init_server(0), 1);
     }},
    {"client init failed on the properties file",
     [](const Files &f) {
       testing_support::write_file(f.properties, "[c1]\ntype=nothing\n");
       ASSERT_EQ(cert_set_init(0), 1);
     }},
};

TEST_P(RefusalTest, CommitSendsAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(open());
  // Read after open, since a case may have rewritten the file itself.
  const std::string file = read_set_file();
  cert_util_control_reset();
  cert_msg_control_reset();
  log.clear();
  OwnedSet new_set = make_set("web", kWebPath, {"c3"}, kNull, kNull);

  EXPECT_EQ(commit(nullptr, new_set.get()), 1);

  EXPECT_EQ(service_updated, 0);
  EXPECT_EQ(cert_msg_control_calls("cert_msg_init"), 0);
  EXPECT_TRUE(log.warnings_are({"Error configuring certs"}));
  EXPECT_EQ(recorded_code(), 1);
  EXPECT_EQ(read_set_file(), file);
}

TEST_P(RefusalTest, ExitFlexibleSetRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string file = read_set_file();
  cert_util_control_reset();
  log.clear();
  CertSet *set = cert_set_lookup("web");
  OwnedSet stray = make_set("web", kWebPath, {"c1"}, kNull, kNull);
  // A failed init may or may not leave web registered. Where it does the registered set is tried,
  // otherwise the stray, so ref is never null.
  CertSet *ref = set ? set : stray.get();

  EXPECT_EQ(cert_set_exit_flexible_set(&ref), 1);

  // A caller's reference stays usable after the refusal, neither cleared nor pointing to a freed
  // set.
  EXPECT_EQ(ref, set ? set : stray.get());
  EXPECT_TRUE(log.warnings_are({"Cannot destroy cert set"}));
  EXPECT_EQ(recorded_code(), 13);
  EXPECT_EQ(cert_util_control_calls("cert_util_rm_target_dir"), 0);
  EXPECT_TRUE(applied().empty());
  EXPECT_EQ(read_set_file(), file);
}

INSTANTIATE_TEST_SUITE_P(Registries, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace commit_test
