// Helpers for the set tests: registries from literal files, lists written as
// text ("NULL" for no list, "" for an empty one, "a,b" for two ids), records
// built by hand.
#ifndef ROZEDUZARI_TESTS_SETS_FIXTURE_H
#define ROZEDUZARI_TESTS_SETS_FIXTURE_H

#include <glib.h>

#include <memory>
#include <string>

#include "host_fixture.h"
#include "rozeduzari.h"
#include "support/glib_ptr.h"

namespace sets_test {

using rozeduzari::UniqueStrv;
using UniqueCertSet = std::unique_ptr<CertSet, rozeduzari::ReleaseWith<cert_set_destroy_set>>;

// A new vector for a list text: NULL for "NULL".
UniqueStrv list(const char *text);
// The text of a list: "NULL", "" or the ids joined with ",".
std::string show(char *const *ids);
// As show, with the ids sorted: for lists in hash-table order.
std::string show_sorted(char *const *ids);
// An unregistered record made directly, without the registry.
UniqueCertSet make_set(const char *name, const char *path, const char *cert = "NULL",
                       const char *ca = "NULL", const char *trusted = "NULL");

// True when the directory holds no entry.
bool directory_is_empty(const std::string &path);

// Certificate ids of every kind, for the registries of these tests.
extern const char kProperties[];

class SetsTest : public testing_support::HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes both files and opens the registry as a client.
  void open_registry(const std::string &sets, const std::string &properties = kProperties);
};

}  // namespace sets_test

#endif
