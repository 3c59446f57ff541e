// The library's ABI as the dynamic linker sees it: exactly the public
// functions and variables, and the SONAME of ABI version 1.
#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Standard output of a tool run with these options on the built library;
// fails the test when the tool does not run or exits non-zero.
std::string tool_output(std::vector<const char *> argv) {
  argv.push_back(ROZEDUZARI_LIBRARY);
  argv.push_back(nullptr);
  char *out = nullptr;
  char *err = nullptr;
  int status = 0;
  GError *error = nullptr;
  std::string result;
  if (!g_spawn_sync(nullptr, const_cast<char **>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                    nullptr, nullptr, &out, &err, &status, &error)) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    ADD_FAILURE() << argv[0] << " failed: " << err;
  } else {
    result = out;
  }
  g_free(out);
  g_free(err);
  return result;
}

TEST(Abi, ExportsExactlyThePublicNames) {
  const std::set<std::string> expected = {
      "cert_set_init",
      "cert_set_init_server",
      "cert_set_destroy",
      "cert_set_lookup",
      "cert_set_size",
      "cert_set_names",
      "cert_set_is_cert",
      "cert_set_is_ca",
      "cert_set_is_trusted",
      "cert_set_get_all_cert_ids",
      "cert_set_destroy_set",
      "cert_set_insert_cert",
      "cert_set_insert_ca",
      "cert_set_insert_trusted",
      "cert_set_get_cert",
      "cert_set_get_ca",
      "cert_set_get_trusted",
      "cert_set_get_path",
      "cert_set_get_uid",
      "cert_set_get_function",
      "cert_set_copy_set",
      "cert_set_replace_set",
      "cert_set_find_string_in_arr",
      "cert_set_cmp_sets",
      "cert_set_init_set",
      "cert_set_write",
      "cert_set_remove_set",
      "cert_set_exit_flexible_set",
      "cert_set_is_in_use",
      "cert_set_use_all_ca_certs_add",
      "cert_set_use_all_ca_certs_remove",
      "cert_set_actor",
      "debug",
  };
  // Lines are "value type name[@@version]"; the version node itself is
  // listed as a symbol of its own.
  std::set<std::string> exported;
  std::istringstream lines(tool_output({NM, "-D", "--defined-only"}));
  std::string line;
  while (std::getline(lines, line)) {
    std::string value, type, name;
    if (!(std::istringstream(line) >> value >> type >> name)) continue;
    name = name.substr(0, name.find('@'));
    if (name == "ROZEDUZARI_1") continue;
    exported.insert(name);
  }
  EXPECT_EQ(exported, expected);
}

TEST(Abi, SonameIsVersionOne) {
  std::istringstream lines(tool_output({OBJDUMP, "-p"}));
  std::string line;
  std::string soname;
  while (std::getline(lines, line)) {
    std::string key, value;
    if (std::istringstream(line) >> key >> value && key == "SONAME") soname = value;
  }
  EXPECT_EQ(soname, "librozeduzari.so.1");
}

}  // namespace
