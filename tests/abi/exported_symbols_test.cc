// The library's ABI as the dynamic linker sees it: exactly the public
// functions and variables, and the SONAME of ABI version 1.
#include <glib.h>
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Standard output of a tool run with these options on a built library (by
// default the library itself); fails the test when the tool does not run or
// exits non-zero.
std::string tool_output(std::vector<const char *> argv, const char *library = ROZEDUZARI_LIBRARY) {
  argv.push_back(library);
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

// The files of a ':'-separated list.
std::vector<std::string> file_list(const char *list) {
  std::vector<std::string> files;
  char **parts = g_strsplit(list, ":", -1);
  for (char **p = parts; *p != nullptr; p++)
    if (**p != '\0') files.emplace_back(*p);
  g_strfreev(parts);
  return files;
}

// The libraries a library needs at run time, as objdump -p lists them.
std::set<std::string> needed_libraries(const char *library) {
  std::istringstream lines(tool_output({OBJDUMP, "-p"}, library));
  std::string line;
  std::set<std::string> needed;
  while (std::getline(lines, line)) {
    std::string key, value;
    if (std::istringstream(line) >> key >> value && key == "NEEDED") needed.insert(value);
  }
  return needed;
}

// The library and the host platform libraries run on libc, GLib and each
// other, and export nothing of the C++ runtime: no C++ runtime (libstdc++, libgcc_s), which on a
// small target would be a megabyte beside them. A sanitizer build adds its runtimes.
TEST(Abi, NeedsOnlyLibcGlibAndThePlatform) {
  const std::set<std::string> allowed = {
      "libc.so.6",           "libglib-2.0.so.0", "libvevaroderov.so.1", "libvazadaz-iduzi.so.1",
      "libvedevizevuZ.so.1", "libroruruv.so.1",
  };
  std::vector<std::string> libraries = file_list(PLATFORM_LIBRARIES);
  libraries.emplace_back(ROZEDUZARI_LIBRARY);
  for (const std::string &library : libraries) {
    const std::set<std::string> needed = needed_libraries(library.c_str());
    EXPECT_EQ(needed.count("libglib-2.0.so.0"), 1u) << library;
    for (const std::string &name : needed) {
      const bool sanitizer = g_str_has_prefix(name.c_str(), "libasan.") ||
                             g_str_has_prefix(name.c_str(), "libubsan.") ||
                             g_str_has_prefix(name.c_str(), "libclang_rt.");
      EXPECT_TRUE(allowed.count(name) == 1 || sanitizer) << library << " needs " << name;
    }
    // Their own copies of the standard library's code stay local: a
    // program's references to libstdc++'s copies must never bind to them
    // (std::string's members would then allocate with one operator new and
    // free with another).
    std::istringstream lines(tool_output({NM, "-D", "--defined-only"}, library.c_str()));
    std::string line;
    while (std::getline(lines, line)) {
      std::string value, type, name;
      if (!(std::istringstream(line) >> value >> type >> name)) continue;
      for (const char *prefix :
           {"_ZNSt", "_ZNKSt", "_ZSt", "_ZN9__gnu_cxx", "_Znw", "_Zna", "_Zdl", "_Zda", "__cxa_"})
        EXPECT_FALSE(g_str_has_prefix(name.c_str(), prefix)) << library << " exports " << name;
    }
  }
}

#ifdef ROZEDUZARI_TEST_CONTROLS
constexpr bool kTestControls = true;
#else
constexpr bool kTestControls = false;
#endif

// A build with the test controls (ROZEDUZARI_TEST_CONTROLS) has the host
// libraries export their control functions (*_control_*) in a version node
// of their own (*_TEST_CONTROL) and everything else in their base node; a
// build without, as the packages are, exports neither the functions nor the
// node. Nothing that ships, the library and the programs, calls one.
TEST(Abi, TestControlFunctionsOnlyInTheirOwnVersionNode) {
  for (const std::string &library : file_list(PLATFORM_LIBRARIES)) {
    std::istringstream lines(tool_output({NM, "-D", "--defined-only"}, library.c_str()));
    std::string line;
    int control = 0;
    int control_nodes = 0;
    while (std::getline(lines, line)) {
      std::string value, type, symbol;
      if (!(std::istringstream(line) >> value >> type >> symbol)) continue;
      if (type == "A") {
        control_nodes += g_str_has_suffix(symbol.c_str(), "_TEST_CONTROL");
        continue;
      }
      const size_t at = symbol.find("@@");
      ASSERT_NE(at, std::string::npos) << library << " exports " << symbol << " unversioned";
      const std::string name = symbol.substr(0, at);
      const bool in_control_node = g_str_has_suffix(symbol.c_str(), "_TEST_CONTROL");
      EXPECT_EQ(name.find("_control_") != std::string::npos, in_control_node)
          << library << ": " << symbol;
      control += in_control_node;
    }
    EXPECT_EQ(control > 0, kTestControls)
        << library << " exports " << control << " test control functions";
    EXPECT_EQ(control_nodes, kTestControls ? 1 : 0)
        << library << " defines " << control_nodes << " test control version nodes";
  }
  std::vector<std::string> shipped = file_list(SHIPPED_PROGRAMS);
  shipped.emplace_back(ROZEDUZARI_LIBRARY);
  for (const std::string &file : shipped) {
    std::istringstream lines(tool_output({NM, "-D", "--undefined-only"}, file.c_str()));
    std::string line;
    while (std::getline(lines, line))
      EXPECT_EQ(line.find("_TEST_CONTROL"), std::string::npos) << file << " calls " << line;
  }
}

// certsvc reads the variable that stops it at a point of a request, for the
// crash tests, in a build with the test controls only; no other file of the
// build names it.
TEST(Abi, StopPointVariableOnlyInABuildWithTheTestControls) {
  constexpr char kVariable[] = "CERTSVC_TEST_STOP_AT";
  std::vector<std::string> files = file_list(SHIPPED_PROGRAMS);
  for (const std::string &library : file_list(PLATFORM_LIBRARIES)) files.push_back(library);
  files.emplace_back(ROZEDUZARI_LIBRARY);
  for (const std::string &file : files) {
    char *contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &contents, &length, nullptr)) << file;
    const bool named = memmem(contents, length, kVariable, sizeof kVariable - 1) != nullptr;
    g_free(contents);
    EXPECT_EQ(named, kTestControls && g_str_has_suffix(file.c_str(), "/certsvc"))
        << file << (named ? " names " : " does not name ") << kVariable;
  }
}

// A build without libsystemd (configured off, or none found) ships no file
// that needs it or calls into it; with it, only the programs do (socket
// activation, the journal's copy of the audit log), never a library.
TEST(Abi, LibsystemdOnlyWhereTheBuildUsesIt) {
  std::vector<std::string> libraries = file_list(PLATFORM_LIBRARIES);
  libraries.emplace_back(ROZEDUZARI_LIBRARY);
  std::vector<std::pair<std::string, bool>> files;
  for (const std::string &library : libraries) files.emplace_back(library, false);
  for (const std::string &program : file_list(SHIPPED_PROGRAMS))
    files.emplace_back(program, BUILT_WITH_LIBSYSTEMD != 0);
  for (const auto &[file, may] : files) {
    if (may) {
      // The journal's copy of the audit log carries no place in the source:
      // with a location each record would name a path of the build machine.
      EXPECT_EQ(tool_output({NM, "-D", "--undefined-only"}, file.c_str())
                    .find("sd_journal_sendv_with_location"),
                std::string::npos)
          << file;
      continue;
    }
    for (const std::string &name : needed_libraries(file.c_str()))
      EXPECT_FALSE(g_str_has_prefix(name.c_str(), "libsystemd")) << file << " needs " << name;
    std::istringstream lines(tool_output({NM, "-D", "--undefined-only"}, file.c_str()));
    std::string line;
    while (std::getline(lines, line))
      EXPECT_EQ(line.find(" sd_"), std::string::npos) << file << " calls " << line;
  }
}

}  // namespace
