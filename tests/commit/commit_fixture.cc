/*
 * Prepares the registry a commit works on and turns its effects into values that gtest can compare
 * and print. SetUp writes the properties and the set file, which has to happen before open_client
 * or open_server reads them; commit then hands a pair of records to the library. Afterwards sent
 * and applied read the logs of the two control libraries, and registry_snapshot reads the registry
 * itself.
 */
#include "commit_fixture.h"

#include <glib.h>

#include "posix_faults.h"
#include "roruruv_control.h"
#include "vedevizevuZ_control.h"

namespace commit_test {

const char kProperties[] =
    "[c1]\ntype=cert\n[c2]\ntype=cert\n[c3]\ntype=cert\n"
    "[a1]\ntype=ca\n[a2]\ntype=ca\n"
    "[t1]\ntype=trusted\n";

const char kSetFile[] =
    "# sets of this machine\n"
    "[web]\n"
    "path=event/client/http/0\n"
    "cert=c1;c2;\n"
    "ca=a1;\n"
    "note=not read\n"
    "uid=7\n"
    "\n"
    "[mail]\n"
    "path=event/client/smtp/0\n"
    "trusted=t1;\n"
    "uid=8\n";

std::ostream &operator<<(std::ostream &out, const Op &op) {
  return out << (op.enable ? "enable " : "disable ") << op.id << " for " << op.path;
}
Op disable(const char *id, const char *path) { return Op{id, 0, path}; }
Op enable(const char *id, const char *path) { return Op{id, 1, path}; }

char **Ids::vector() const {
  if (!present) return nullptr;
  // One slot more than there are ids; g_new0 leaves it NULL as the terminator, so two ids give
  // three slots and an empty list gives one. The caller owns the vector and its strings.
  char **result = g_new0(char *, ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) result[i] = g_strdup(ids[i]);
  return result;
}

OwnedSet make_set(const char *name, const char *path, const Ids &cert, const Ids &ca,
                  const Ids &trusted, int uid) {
  auto *set = g_new0(CertSet, 1);
  set->uid = uid;
  set->name = g_strdup(name);
  // g_strdup passes NULL through, so a record without a path can be built.
  set->path = g_strdup(path);
  set->cert = cert.vector();
  set->ca = ca.vector();
  set->trusted = trusted.vector();
  return OwnedSet(set);
}

namespace {

// Keeps a NULL list apart from an empty one: "-" against "[]", while c1 and c2 give "[c1;c2;]".
std::string describe(char **ids) {
  if (ids == nullptr) return "-";
  std::string text = "[";
  for (char **id = ids; *id != nullptr; ++id) text += std::string(*id) + ";";
  return text + "]";
}

int answer_with(const cert_msg_control_op *, size_t, void *answer) {
  // Read at each request, so a test can change service_answer after open_client.
  return *static_cast<int *>(answer);
}

}  // namespace

std::map<std::string, std::string> registry_snapshot() {
  std::map<std::string, std::string> snapshot;
  char **names = cert_set_names();
  for (char **name = names; *name != nullptr; ++name) {
    const CertSet *set = cert_set_lookup(*name);
    snapshot[*name] = std::to_string(set->uid) + " " + (set->path ? set->path : "-") + " cert" +
                      describe(set->cert) + " ca" + describe(set->ca) + " trusted" +
                      describe(set->trusted);
  }
  g_strfreev(names);
  return snapshot;
}

void CommitTest::SetUp() {
  HostTest::SetUp();
  posix_fault_reset();
  write_properties(kProperties);
  write_set_file(kSetFile);
}

void CommitTest::TearDown() {
  // Cleared first, so that a fault left armed cannot hit the base class's teardown.
  posix_fault_reset();
  HostTest::TearDown();
}

void CommitTest::open_client(int use_mainloop) {
  cert_msg_control_set_handler(answer_with, &service_answer);
  ASSERT_EQ(cert_set_init(use_mainloop), 0);
  // Drops what opening logged; a test then sees only its own warnings.
  log.clear();
}

void CommitTest::open_server(int uid) {
  ASSERT_EQ(cert_set_init_server(uid), 0);
  log.clear();
}

int CommitTest::commit(CertSet *old_set, CertSet *new_set) {
  service_updated = 5;
  return cert_set_write(old_set, new_set, &service_updated);
}

std::vector<Op> CommitTest::sent() const {
  std::vector<Op> ops;
  for (size_t i = 0; i < cert_msg_control_sent_count(); ++i) {
    const cert_msg_control_op *op = cert_msg_control_sent(i);
    ops.push_back(Op{op->id, op->enable, op->path});
  }
  return ops;
}

std::vector<Op> CommitTest::applied() const {
  std::vector<Op> ops;
  for (size_t i = 0; i < cert_enable_control_log_size(); ++i) {
    const cert_enable_control_call *call = cert_enable_control_log(i);
    // A std::string cannot be built from NULL, hence the placeholder.
    ops.push_back(Op{call->id, call->enable, call->path ? call->path : "(null)"});
  }
  return ops;
}

}  // namespace commit_test
