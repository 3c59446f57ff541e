/*
 * Gives each test a temporary base directory, which the host code finds through the variable
 * kBaseVariable, and takes both away afterwards. SetUp creates the directory before anything
 * derives a path from base_, then clears the state left by earlier tests. The helpers for the two
 * key files go to the disk at each call, so they show what was saved and not what the library
 * holds in memory.
 */
#include "host_fixture.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "cert_util.h"
#include "cert_util_error.h"
#include "rozeduzari.h"
#ifdef ROZEDUZARI_TEST_CONTROLS
#include "roruruv_control.h"
#include "vazadaz_iduzi_control.h"
#include "vedevizevuZ_control.h"
#include "vevaroderov_control.h"
#endif

namespace testing_support {
namespace {

// Clears the recorded error and the host libraries' failure plans, call
// counts and records; with start, arms the records that the tests read. A
// build without the test controls has none of them.
void reset_controls(bool start) {
#ifdef ROZEDUZARI_TEST_CONTROLS
  cert_util_control_reset();
  keyfile_codec_control_reset();
  cert_msg_control_reset();
  cert_enable_control_reset();
  if (start) {
    cert_msg_control_record(1);
    cert_enable_control_record(1);
  }
#else
  (void)start;
  cert_util_error_code_msg(0, "");
#endif
}

}  // namespace

void HostTest::SetUp() {
  GError *error = nullptr;
  char *dir = g_dir_make_tmp("rozeduzari-test-XXXXXX", &error);
  // A failure here leaves SetUp with base_ still empty. The message is evaluated only on failure,
  // when GLib has set error.
  ASSERT_NE(dir, nullptr) << error->message;
  base_ = dir;
  g_free(dir);
  // The 1 replaces a value inherited from the environment, which would point the test at another
  // tree.
  setenv(kBaseVariable, base_.c_str(), 1);
  ASSERT_EQ(g_mkdir_with_parents(cert_root().c_str(), 0755), 0);
  // The libraries record their calls only while armed; the tests read the
  // records.
  reset_controls(true);
}

void HostTest::TearDown() {
  // The library lets go of its state while its directory and variable still exist.
  cert_set_destroy();
  reset_controls(false);
  // googletest runs TearDown also after a failed SetUp; base_ is then empty and there is no tree
  // to remove.
  if (!base_.empty()) remove_tree(base_);
  unsetenv(kBaseVariable);
}

std::string HostTest::properties_path() const { return base_ + "/properties.conf"; }
std::string HostTest::set_file_path() const { return base_ + "/cert_set.conf"; }
std::string HostTest::cert_root() const { return base_ + "/certs/"; }

void HostTest::write_properties(const std::string &text) const {
  write_file(properties_path(), text);
}
void HostTest::write_set_file(const std::string &text) const { write_file(set_file_path(), text); }
std::string HostTest::read_set_file() const { return read_file(set_file_path()); }

// Gives the raw value, with escapes left as they stand in the file. A missing group or key gives
// "<absent>", so "" means a key with an empty value, or a file that did not load, which also fails
// the test.
std::string HostTest::set_file_value(const char *group, const char *key) const {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  GError *error = nullptr;
  if (!g_key_file_load_from_file(file.get(), set_file_path().c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                 &error)) {
    ADD_FAILURE() << "set file does not load: " << error->message;
    g_error_free(error);
    return "";
  }
  char *value = g_key_file_get_value(file.get(), group, key, nullptr);
  std::string result = value ? value : "<absent>";
  g_free(value);
  return result;
}

// A file that does not load gives false without failing the test, so a false result alone does not
// show that the file was readable.
bool HostTest::set_file_has_group(const char *group) const {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(file.get(), set_file_path().c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                 nullptr))
    return false;
  return g_key_file_has_group(file.get(), group);
}

int recorded_code() { return cert_util_error_code(); }
std::string recorded_message() { return cert_util_error_msg(); }

void remove_tree(const std::string &path) {
  struct stat st;
  // lstat looks at a link itself, so a link to a directory is unlinked below and its target is not
  // entered. A path that does not exist is passed over.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char *name = g_dir_read_name(dir)) remove_tree(path + "/" + name);
      g_dir_close(dir);
    }
    // rmdir takes only an empty directory, hence the children go first.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string read_file(const std::string &path) {
  char *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
  // The explicit length keeps NUL bytes inside the contents.
  std::string result(contents, length);
  g_free(contents);
  return result;
}

std::set<std::string> entries_of(const std::string &dir) {
  std::set<std::string> names;
  if (GDir *d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(d)) names.insert(name);
    g_dir_close(d);
  }
  return names;
}

void write_file(const std::string &path, const std::string &text) {
  GError *error = nullptr;
  // GLib writes a temporary file and renames it over path, so the name gets a new inode and a
  // descriptor opened earlier keeps the old contents.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    ADD_FAILURE() << "cannot write " << path << ": " << error->message;
    g_error_free(error);
  }
}

}  // namespace testing_support
