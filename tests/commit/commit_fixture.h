// A registry of two sets over six known ids, opened as a client whose
// requests are answered in process, with helpers that build records and
// read back what a commit queued, applied and wrote.
#ifndef ROZEDUZARI_TESTS_COMMIT_FIXTURE_H
#define ROZEDUZARI_TESTS_COMMIT_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "log_capture.h"
#include "rozeduzari.h"

namespace commit_test {

constexpr const char kWebPath[] = "event/client/http/0";
constexpr const char kMailPath[] = "event/client/smtp/0";

// Known ids: c1 c2 c3 (cert), a1 a2 (ca), t1 (trusted).
extern const char kProperties[];
// "web": cert c1 c2, ca a1, uid 7; "mail": trusted t1, uid 8; with a top
// comment and a key the library does not read, which a save drops.
extern const char kSetFile[];

// One operation as the service or the enabling library saw it.
struct Op {
  std::string id;
  int enable;
  std::string path;
  bool operator==(const Op &other) const {
    return id == other.id && enable == other.enable && path == other.path;
  }
};
std::ostream &operator<<(std::ostream &out, const Op &op);
Op disable(const char *id, const char *path);
Op enable(const char *id, const char *path);

// A NULL list (kNull), an empty one (kEmpty), or a list of these ids.
struct Ids {
  Ids() = default;
  Ids(std::initializer_list<const char *> ids) : present(true), ids(ids) {}
  static Ids empty() {
    Ids list;
    list.present = true;
    return list;
  }
  bool present = false;
  std::vector<const char *> ids;
  char **vector() const;  // new vector, or NULL
};

// Inline, so that they are built before the case tables that copy them.
inline const Ids kNull;
inline const Ids kEmpty = Ids::empty();

struct SetDeleter {
  void operator()(CertSet *set) const { cert_set_destroy_set(set); }
};
using OwnedSet = std::unique_ptr<CertSet, SetDeleter>;
OwnedSet make_set(const char *name, const char *path, const Ids &cert, const Ids &ca,
                  const Ids &trusted, int uid = 0);

// uid, path and lists of every registered set, by name ("-" for NULL).
std::map<std::string, std::string> registry_snapshot();

class CommitTest : public testing_support::HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the registry as a client whose requests the handler answers with
  // service_answer (1 applied, 0 refused).
  void open_client(int use_mainloop = 0);
  void open_server(int uid = 0);
  // Commits the pair; the flag starts at 5 so that a commit must clear it.
  int commit(CertSet *old_set, CertSet *new_set);

  // Operations answered by the service / applied by the enabling library.
  std::vector<Op> sent() const;
  std::vector<Op> applied() const;

  int service_answer = 1;
  int service_updated = -1;
  testing_support::LogCapture log;
};

}  // namespace commit_test

#endif
