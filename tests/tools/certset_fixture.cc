/*
 * Runs certset as a child process and builds the registry it works on. A call goes from server()
 * through certset() to run_certset(), each putting its options in front, so the child sees --root
 * BASE --server UID and then the command. make_registry() has to run init before it writes the
 * sets, because init refuses a directory that already holds a set file. The client fixture adds a
 * running certsvc on top of such a registry.
 */
#include "certset_fixture.h"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "as_user.h"
#include "program_argv.h"
#include "reachable_copy.h"

namespace certset_test {

// Group names are percent-encoded ids. The id counts that init prints and many expected texts in
// the tests follow from this list.
const char kProperties[] =
    "[device-key]\ntype=cert\n"
    "[web%20server%20cert]\ntype=cert\n"
    "[corp-root]\ntype=ca\n"
    "[partner%2Fca%232]\ntype=ca\n"
    "[update-server]\ntype=trusted\n"
    "[odd%0Aid%FF]\ntype=trusted\n";

// web has an empty trusted list and no ca key at all, so tests can tell the two apart.
const char kSets[] =
    "[http-client]\npath=event/client/http/0\nca=corp-root;partner%2Fca%232;\nuid=0\n"
    "[ftp-client]\npath=event/client/ftp/0\nca=corp-root;partner%2Fca%232;\nuid=0\n"
    "[web]\npath=web/server/https/0\ncert=device-key;\ntrusted=\nuid=1000\n";

namespace {

// In the child, before certset starts.
void take_user(gpointer data) {
  const User *user = static_cast<const User *>(data);
  if (!testing_support::take_ids(user->uid, user->gid)) _exit(testing_support::kIdsNotTaken);
}

}  // namespace

namespace {

// The newline in front lets the first line match like the others and keeps back() valid. For
// example "a   b" becomes "a b".
std::string squeezed_lines(const std::string &text) {
  std::string squeezed = "\n";
  for (const char c : text)
    if (c != ' ' || squeezed.back() != ' ') squeezed += c;
  return squeezed;
}

}  // namespace

// line must have single spaces itself, and a last line without a newline is not found.
bool has_line(const std::string &text, const std::string &line) {
  return squeezed_lines(text).find("\n" + line + "\n") != std::string::npos;
}

bool has_line_starting(const std::string &text, const std::string &start) {
  return squeezed_lines(text).find("\n" + start) != std::string::npos;
}

namespace {

const testing_support::ReachableCopy *reachable_certset(std::string *why) {
  return testing_support::reachable_copy(CERTSET_PATH, CERTSET_LIBRARIES, why);
}

}  // namespace

std::string certset_unreachable() {
  std::string why;
  return reachable_certset(&why) != nullptr ? "" : why;
}

Outcome run_certset(const std::vector<std::string> &args, const Env &env, const User *user) {
  std::vector<std::string> argv = testing_support::command_words("CERTSET_TEST_WRAPPER");
  std::string why;
  // Without a user the program runs from where it was built; only another user needs the copy.
  const testing_support::ReachableCopy *copy = user ? reachable_certset(&why) : nullptr;
  if (user != nullptr && copy == nullptr) {
    ADD_FAILURE() << "cannot run certset as uid " << user->uid << ": " << why;
    return Outcome{-1, "", ""};
  }
  testing_support::ProgramArgv program(copy ? copy->program.c_str() : CERTSET_PATH);
  for (char **word = program.get(); *word != nullptr; ++word) argv.emplace_back(*word);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char *> argv_c;
  // These pointers lead into the strings of argv, which must not change until the child has been
  // started.
  for (std::string &arg : argv) argv_c.push_back(arg.data());
  argv_c.push_back(nullptr);
  // The array is this function's own copy. g_environ_setenv() may move it, so its result is stored
  // back each time.
  char **envp = g_get_environ();
  for (const auto &[name, value] : env)
    envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  // Set after env, so a run as another user loads the copied libraries whatever env says.
  if (copy != nullptr)
    envp = g_environ_setenv(envp, "LD_LIBRARY_PATH", copy->library_dir.c_str(), TRUE);

  Outcome run{-1, "", ""};
  char *out = nullptr;
  char *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  if (g_spawn_sync(nullptr, argv_c.data(), envp, G_SPAWN_SEARCH_PATH, user ? take_user : nullptr,
                   const_cast<User *>(user), &out, &err, &wait_status, &error)) {
    // A child ended by a signal leaves the status at -1.
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    run.out = out;
    run.err = err;
  } else {
    ADD_FAILURE() << "cannot run certset: " << error->message;
    g_error_free(error);
  }
  // Both are still null when the spawn failed, which g_free() accepts.
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return run;
}

Outcome CertsetTest::certset(std::vector<std::string> args, const Env &env) const {
  args.insert(args.begin(), {"--root", base()});
  return run_certset(args, env);
}

Outcome CertsetTest::server(std::vector<std::string> args, const Env &env) const {
  args.insert(args.begin(), {"--server", std::to_string(getuid())});
  return certset(args, env);
}

void CertsetTest::make_registry(const std::string &properties, const std::string &sets) const {
  write_properties(properties);
  const Outcome init = certset({"init"});
  ASSERT_EQ(init.status, 0) << init.err;
  if (sets.empty()) return;
  write_set_file(sets);
  // Compared by content: kSets with anything added gets no directories.
  if (sets == kSets) make_directories_of_sets();
}

// Repeats the paths and members of kSets by hand, so the two must change together.
void CertsetTest::make_directories_of_sets() const {
  make_directory("event/client/http/0", {"corp-root", "partner%2Fca%232"});
  make_directory("event/client/ftp/0", {"corp-root", "partner%2Fca%232"});
  make_directory("web/server/https/0", {"device-key"});
}

void CertsetTest::make_directory(const std::string &path,
                                 const std::vector<std::string> &names) const {
  const std::string dir = cert_root() + path;
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0750), 0);
  for (const std::string &name : names) testing_support::write_file(dir + "/" + name, "");
}

// A directory that cannot be opened also gives an empty set; directory_exists() tells the
// difference. GLib leaves out "." and "..".
std::set<std::string> CertsetTest::entries(const std::string &path) const {
  std::set<std::string> names;
  if (GDir *dir = g_dir_open((cert_root() + path).c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(dir)) names.insert(name);
    g_dir_close(dir);
  }
  return names;
}

bool CertsetTest::directory_exists(const std::string &path) const {
  return g_file_test((cert_root() + path).c_str(), G_FILE_TEST_IS_DIR);
}

std::string CertsetTest::with_base(std::string text) const {
  const std::string mark = "@BASE@";
  // The search goes on from the inserted text, so the base path must not contain the mark.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), base());
  return text;
}

void CertsetClientTest::SetUp() {
  CertsetTest::SetUp();
#ifndef CERTSVC_PATH
  GTEST_SKIP() << "certsvc is not built";
#else
  // The registry comes before the service, and the wait for its socket keeps a test from
  // connecting too early.
  make_registry();
  service_ = std::make_unique<testing_support::CertsvcProcess>(CERTSVC_PATH);
  ASSERT_TRUE(service_->start({}));
  ASSERT_TRUE(service_->wait_until_listening(base() + "/certsvc.sock"));
#endif
}

void CertsetClientTest::TearDown() {
  // The service ends before the base class tears down its part.
  stop_service();
  CertsetTest::TearDown();
}

void CertsetClientTest::stop_service() {
  // service_ is null when SetUp() skipped. It stays set after a stop, so TearDown() calls stop()
  // again.
  if (service_ != nullptr) service_->stop(SIGTERM);
}

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Sorts by byte value and keeps repeated lines.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace certset_test
