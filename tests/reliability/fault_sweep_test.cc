// Each platform and file-system call of an operation fails in turn, one per
// run from the same starting state. Every time, the result, the recorded
// error, the registry and the set file must tell one story: the set file
// still loads and holds the state before or after (each set whole, never a
// mix), and the registry is what that failure is documented to leave.
#include <errno.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "log_capture.h"
#include "posix_faults.h"
#include "registry_text.h"
#include "roruruv_control.h"
#include "rozeduzari.h"
#include "vazadaz_iduzi_control.h"
#include "vedevizevuZ_control.h"
#include "vevaroderov_control.h"

namespace reliability {
namespace {

using testing_support::recorded_code;
using testing_support::recorded_message;

constexpr int kInjectedErrno = EACCES;

const char kProperties[] =
    "[c1]\ntype=cert\n[c2]\ntype=cert\n"
    "[a1]\ntype=ca\n[a2]\ntype=ca\n"
    "[t1]\ntype=trusted\n";

// Two client event sets and one other.
const char kSetFile[] =
    "# sets of this machine\n"
    "[web]\npath=event/client/http/0\ncert=c1;\nca=a1;\nuid=0\n\n"
    "[mail]\npath=event/client/smtp/0\nca=a1;a2;\nuid=0\n\n"
    "[srv]\npath=event/server/http/0\ncert=c2;\ntrusted=t1;\nuid=0\n";

// The entries that enabling left in each set's directory.
const char *const kSetEntries[] = {
    "event/client/http/0/c1", "event/client/http/0/a1", "event/client/smtp/0/a1",
    "event/client/smtp/0/a2", "event/server/http/0/c2", "event/server/http/0/t1",
};

// ---- The failable calls ----------------------------------------------------

void arm_posix(const char *function, int nth) { posix_fault_arm(function, nth, kInjectedErrno); }

struct Failable {
  const char *name;
  int (*calls)(const char *);
  void (*arm)(const char *, int);
};

const Failable kFailables[] = {
    {"cert_util_lock", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_is_posix_portable_filename", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_target_dir_exists", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_target_dir_get_owner", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_add_target_dir", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_rm_target_dir", cert_util_control_calls, cert_util_control_fail},
    {"cert_util_set_mode_by_name", cert_util_control_calls, cert_util_control_fail},
    {"keyfile_encode", keyfile_codec_control_calls, keyfile_codec_control_fail},
    {"keyfile_decode", keyfile_codec_control_calls, keyfile_codec_control_fail},
    {"keyfile_decode_in_place", keyfile_codec_control_calls, keyfile_codec_control_fail},
    {"cert_msg_init", cert_msg_control_calls, cert_msg_control_fail},
    {"cert_msg_add_op", cert_msg_control_calls, cert_msg_control_fail},
    {"cert_msg_send_req", cert_msg_control_calls, cert_msg_control_fail},
    {"cert_msg_send_req_mainloop", cert_msg_control_calls, cert_msg_control_fail},
    {"cert_enable", cert_enable_control_calls, cert_enable_control_fail},
    {"cert_disable", cert_enable_control_calls, cert_enable_control_fail},
    {"mkdirat", posix_fault_calls, arm_posix},
    {"fstat", posix_fault_calls, arm_posix},
    {"fchown", posix_fault_calls, arm_posix},
    {"chown", posix_fault_calls, arm_posix},
    {"rename", posix_fault_calls, arm_posix},
    {"openat", posix_fault_calls, arm_posix},
    {"open", posix_fault_calls, arm_posix},
    {"fsync", posix_fault_calls, arm_posix},
};

// ---- Operations and what their failures may leave ---------------------------

enum class Mode { closed, client, client_mainloop, server };

// before / after: exactly the state before or after a clean run. either:
// each set as a whole in one of the two. partial: an init that stopped; a
// commit must then be refused.
enum class State { before, after, either, partial };

struct Outcome {
  int result;
  int code;
  // The recorded message: {set} is the set file's path, {root} the
  // certificate root, {err} the injected error's text; a final '*' makes it
  // a prefix.
  std::string message;
  State registry;
  State file;
  int updated = -1;  // *service_updated, -1 where the operation has none
  // A warning that must have been logged ("" for none).
  std::string logged{};
};

struct Rule {
  const char *function;
  std::vector<Outcome> allowed;
  int first = 0;  // the calls it covers; 0 for every call
  int last = 0;
};

struct SetDeleter {
  void operator()(CertSet *set) const { cert_set_destroy_set(set); }
};
using OwnedSet = std::unique_ptr<CertSet, SetDeleter>;

// What an operation keeps between its preparation and its run.
struct Context {
  OwnedSet before;
};

struct Result {
  int value;
  int updated;  // -1 where the operation has none
};

struct Operation {
  const char *name;
  Mode mode;
  std::function<void(Context &)> prepare;  // after the registry is open
  std::function<Result(Context &)> run;
  std::vector<Rule> rules;
};

void PrintTo(const Operation &op, std::ostream *out) { *out << op.name; }

int applied(const cert_msg_control_op *, size_t, void *) { return 1; }

void set_list(int (*insert)(CertSet *, char **), const char *name,
              std::initializer_list<const char *> ids) {
  std::vector<char *> vector;
  for (const char *id : ids) vector.push_back(const_cast<char *>(id));
  vector.push_back(nullptr);
  ASSERT_EQ(insert(cert_set_lookup(name), vector.data()), 0);
}

// Edits "web": cert c1 -> c1 c2, ca a1 -> a2 (disable a1, enable c2 and a2).
void edit_web(Context &ctx) {
  ctx.before.reset(cert_set_copy_set(cert_set_lookup("web")));
  ASSERT_NO_FATAL_FAILURE(set_list(cert_set_insert_cert, "web", {"c1", "c2"}));
  ASSERT_NO_FATAL_FAILURE(set_list(cert_set_insert_ca, "web", {"a2"}));
}

Result commit_web(Context &ctx) {
  int updated = 5;
  int result = cert_set_write(ctx.before.get(), cert_set_lookup("web"), &updated);
  return {result, updated};
}

Result remove_and_save(Context &) {
  OwnedSet removed(cert_set_remove_set("srv"));
  if (!removed) return {1, -1};
  int updated = 5;
  int result = cert_set_write(nullptr, nullptr, &updated);
  return {result, updated};
}

Result exit_web(Context &) {
  CertSet *set = cert_set_lookup("web");
  int result = cert_set_exit_flexible_set(&set);
  return {result != 0 || set != nullptr ? 1 : 0, -1};
}

Result init_ftp_set(Context &) {
  return {cert_set_init_set("ftp", "event", "client", "ftp") != nullptr ? 0 : 1, -1};
}

Result init_second_web_set(Context &) {
  return {cert_set_init_set("web2", "event", "client", "http") != nullptr ? 0 : 1, -1};
}

// ---- What each failure may leave ---------------------------------------------

using Rules = std::vector<Rule>;

Rules join(std::initializer_list<Rules> parts) {
  Rules all;
  for (const Rules &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An init that stops leaves a registry that must not be committed.
const Rules kInitRules = {
    {"cert_util_lock", {{1, 0, "", State::partial, State::before}}},
    // The five properties groups come first, then the six list elements.
    {"keyfile_decode_in_place",
     {{1, 1, "Error while reading conf file", State::partial, State::before}},
     1,
     5},
    {"keyfile_decode_in_place",
     {{1, 1, "Error decoding conf file", State::partial, State::before}},
     6,
     11},
    // The lock file is looked at first: a lock file that cannot be seen to
    // be a regular file is refused. Where GLib's own descriptor checks reach
    // the interposer (32-bit builds), a key file does not load.
    {"fstat",
     {{1, 0, "", State::partial, State::before},
      {1, 1, "Error while reading conf file", State::partial, State::before},
      {1, 1, "Failed to open file '{set}', *", State::partial, State::before}}},
    // The lock file, the properties file, the set file.
    {"open",
     {{1, 0, "", State::partial, State::before},
      {1, 1, "Error while reading conf file", State::partial, State::before},
      {1, 1, "Failed to open file '{set}', *", State::partial, State::before}}},
    // A new lock file that cannot be given the cert group still locks.
    {"fchown", {{0, 0, "", State::after, State::before}}},
};

// The save of one commit, after the request went through: the registry is
// as the commit leaves it, the file as far as the save got.
Rules save_rules(int updated, State registry, int result_after_request = 1) {
  const int r = result_after_request;
  return {
      {"keyfile_encode", {{r, 0, "", registry, State::before, updated}}},
      {"cert_util_set_mode_by_name", {{r, 0, "", registry, State::after, updated}}},
      // The mode is set through a descriptor of the new file; on 32-bit
      // builds GLib's load of the set file reaches the interposer too.
      {"fstat",
       {{r, 0, "", registry, State::after, updated},
        {r, 1, "Failed to open file '{set}', *", registry, State::before, updated}}},
      {"chown", {{0, 1, "Failed to chown file '{set}'", registry, State::after, updated}}},
      {"rename", {{r, 1, "Failed to write file '{set}', 2 *", registry, State::before, updated}}},
      // The reload, the temp file, the directory synced after the rename
      // (GLib goes on without it), the mode step's descriptor, the directory
      // searched for stale temp files (the save is done then).
      {"open",
       {{r, 1, "Failed to open file '{set}', *", registry, State::before, updated},
        {r, 1, "Failed to write file '{set}', 2 *", registry, State::before, updated},
        {0, 0, "", registry, State::after, updated},
        {r, 0, "", registry, State::after, updated}}},
      // The temp file before the rename, the directory after it.
      {"fsync",
       {{r, 1, "Failed to write file '{set}', 2 *", registry, State::before, updated},
        {0, 0, "", registry, State::after, updated}}},
  };
}

// Before the service answered, nothing reaches the file.
const Outcome kRequestFailed = {1, 1, "Error configuring certs", State::after, State::before, 0};
const Rules kClientRequestRules = {
    {"cert_msg_init", {kRequestFailed}},
    {"cert_msg_add_op", {kRequestFailed}},
    {"cert_msg_send_req", {kRequestFailed}},
    {"cert_msg_send_req_mainloop", {kRequestFailed}},
};

// Server mode: enabling failures are not examined and the request stays
// empty, so none of these changes the result. The enabling functions encode
// ids and walk directories too.
Rules server_apply_rules(Rules save) {
  const Outcome done = {0, 0, "", State::after, State::after, 0};
  Rules rules = {
      {"cert_msg_init", {done}},
      {"cert_enable", {done}},
      {"cert_disable", {done}},
      {"openat", {done}},
  };
  for (Rule &rule : save) {
    if (strcmp(rule.function, "keyfile_encode") == 0 || strcmp(rule.function, "fstat") == 0 ||
        strcmp(rule.function, "open") == 0)
      rule.allowed.insert(rule.allowed.begin(), done);
  }
  return join({rules, save});
}

// cert_set_init_set for event/client/<service>: registered whatever its
// directory got; only the path test refuses it.
Rules init_set_rules(const char *service, int index, bool base_exists) {
  const std::string base = std::string("event/client/") + service;
  const std::string dir = base + "/" + std::to_string(index);
  const Outcome made = {0, 0, "", State::after, State::before};
  const Outcome refused = {1, 13, base + " is not a valid path", State::before, State::before};
  const Outcome no_parent = {0,
                             0,
                             "",
                             State::after,
                             State::before,
                             -1,
                             "Cannot create path " + base + ": cannot create dir"};
  const Outcome foreign_parent = {0,
                                  0,
                                  "",
                                  State::after,
                                  State::before,
                                  -1,
                                  "Cannot create path " + base + ": owned by other user"};
  const Outcome mkdir_failed = {0, 1, "Failed to create directory '{root}" + dir + "': {err}",
                                State::after, State::before};
  const Outcome stat_failed = {0, 1, "Failed to stat directory '{root}" + base + "': {err}",
                               State::after, State::before};
  const Outcome chown_failed = {0, 1,
                                "Failed to set ownership on directory '{root}" + dir + "': {err}",
                                State::after, State::before};
  // A parent that cannot be seen is added, which leaves an existing one as it is.
  const Outcome parent_step = base_exists ? foreign_parent : no_parent;
  return {
      {"cert_util_is_posix_portable_filename", {refused}},
      {"cert_util_target_dir_exists", {made}},
      {"cert_util_target_dir_get_owner", {foreign_parent}},
      {"cert_util_add_target_dir", {no_parent}},
      {"mkdirat", {no_parent, mkdir_failed}},
      {"fstat", {parent_step, stat_failed}},
      {"fchown", {no_parent, chown_failed}},
      {"openat", {made, parent_step, stat_failed, chown_failed}},
      {"open", {stat_failed}},  // the certificate root
  };
}

// CA sharing commits each client event set on its own: a failure leaves
// each set whole, committed or not. The first encode of an add tests that
// the file can hold the id, before anything changes; a remove has no such
// test, since no set can hold an id that the file cannot.
Rules sharing_rules(bool server, bool add, const std::string &id) {
  Rules unencodable = {{"keyfile_encode",
                        {{1, 13, "CA certificate id '" + id + "' cannot be stored in the set file",
                          State::before, State::before}},
                        1,
                        1}};
  if (!add) unencodable.clear();
  const Outcome stopped = {1, 0, "", State::either, State::either};
  Rules rules = {
      {"keyfile_encode", {stopped}},
      {"cert_util_set_mode_by_name", {stopped}},
      {"fstat", {stopped, {1, 1, "Failed to open file '{set}', *", State::either, State::either}}},
      {"chown", {{0, 1, "Failed to chown file '{set}'", State::after, State::after}}},
      {"rename", {{1, 1, "Failed to write file '{set}', 2 *", State::either, State::either}}},
      {"open",
       {stopped,
        {1, 1, "Failed to open file '{set}', *", State::either, State::either},
        {1, 1, "Failed to write file '{set}', 2 *", State::either, State::either},
        {0, 0, "", State::after, State::after}}},
      {"fsync",
       {{1, 1, "Failed to write file '{set}', 2 *", State::either, State::either},
        {0, 0, "", State::after, State::after}}},
  };
  if (!server) {
    const Outcome refused = {1, 1, "Error configuring certs", State::either, State::either};
    return join({unencodable,
                 rules,
                 {{"cert_msg_init", {refused}},
                  {"cert_msg_add_op", {refused}},
                  {"cert_msg_send_req", {refused}}}});
  }
  const Outcome done = {0, 0, "", State::after, State::after};
  for (Rule &rule : rules) {
    if (strcmp(rule.function, "keyfile_encode") == 0 || strcmp(rule.function, "fstat") == 0 ||
        strcmp(rule.function, "open") == 0)
      rule.allowed.insert(rule.allowed.begin(), done);
  }
  return join({unencodable,
               rules,
               {{"cert_msg_init", {done}},
                {"cert_enable", {done}},
                {"cert_disable", {done}},
                {"openat", {done}}}});
}

// The deletion goes on through every failure, and the set is out of the
// registry whatever the save gives.
Rules exit_rules() {
  Rules rules = server_apply_rules(save_rules(-1, State::after, 0));
  for (Rule &rule : rules)
    for (Outcome &o : rule.allowed) o.updated = -1;
  rules.push_back({"cert_util_rm_target_dir", {{0, 0, "", State::after, State::after}}});
  return rules;
}

const std::vector<Operation> kOperations = {
    {"cert_set_init", Mode::closed, nullptr,
     [](Context &) {
       return Result{cert_set_init(0), -1};
     },
     kInitRules},
    {"cert_set_init_server", Mode::closed, nullptr,
     [](Context &) {
       return Result{cert_set_init_server(0), -1};
     },
     kInitRules},
    {"cert_set_init_set_new_base", Mode::server, nullptr, init_ftp_set,
     init_set_rules("ftp", 0, false)},
    {"cert_set_init_set_existing_base", Mode::server, nullptr, init_second_web_set,
     init_set_rules("http", 1, true)},
    {"cert_set_write_client", Mode::client, edit_web, commit_web,
     join({kClientRequestRules, save_rules(1, State::after)})},
    {"cert_set_write_client_mainloop", Mode::client_mainloop, edit_web, commit_web,
     join({kClientRequestRules, save_rules(1, State::after)})},
    {"cert_set_write_server", Mode::server, edit_web, commit_web,
     server_apply_rules(save_rules(0, State::after))},
    {"cert_set_remove_set_and_save", Mode::client, nullptr, remove_and_save,
     join({{{"cert_msg_init", {{0, 0, "", State::after, State::after, 0}}}},
           save_rules(0, State::after)})},
    {"cert_set_exit_flexible_set", Mode::server, nullptr, exit_web, exit_rules()},
    {"cert_set_use_all_ca_certs_add", Mode::client, nullptr,
     [](Context &) {
       return Result{cert_set_use_all_ca_certs_add("a3"), -1};
     },
     sharing_rules(false, true, "a3")},
    {"cert_set_use_all_ca_certs_remove", Mode::server, nullptr,
     [](Context &) {
       return Result{cert_set_use_all_ca_certs_remove("a1"), -1};
     },
     sharing_rules(true, false, "a1")},
};

// ---- The sweep ----------------------------------------------------------------

struct Observed {
  Result result;
  int code;
  std::string message;
  bool clean_log;
  std::vector<std::string> logged;
  SetLines registry;
  std::optional<SetLines> file;
};

class FaultSweep : public testing_support::HostTest,
                   public ::testing::WithParamInterface<Operation> {
 protected:
  // The starting state: fresh files and directories, the registry opened as
  // the operation needs and prepared.
  void start(Context *ctx) {
    const Operation &op = GetParam();
    cert_set_destroy();
    testing_support::remove_tree(base());
    ASSERT_EQ(g_mkdir_with_parents(cert_root().c_str(), 0755), 0);
    write_properties(kProperties);
    write_set_file(kSetFile);
    for (const char *entry : kSetEntries) {
      std::string path = cert_root() + entry;
      char *dir = g_path_get_dirname(path.c_str());
      ASSERT_EQ(g_mkdir_with_parents(dir, 0750), 0);
      g_free(dir);
      testing_support::write_file(path, "");
    }
    reset_controls();
    switch (op.mode) {
      case Mode::closed:
        break;
      case Mode::client:
        ASSERT_EQ(cert_set_init(0), 0);
        break;
      case Mode::client_mainloop:
        ASSERT_EQ(cert_set_init(1), 0);
        break;
      case Mode::server:
        ASSERT_EQ(cert_set_init_server(0), 0);
        break;
    }
    if (op.prepare) {
      ASSERT_NO_FATAL_FAILURE(op.prepare(*ctx));
    }
    reset_controls();
  }

  void reset_controls() {
    cert_util_control_reset();
    keyfile_codec_control_reset();
    cert_msg_control_reset();
    cert_enable_control_reset();
    posix_fault_reset();
    cert_msg_control_set_handler(applied, nullptr);
    log.clear();
  }

  // Takes the recorded error and the log, then disarms everything before the
  // registry and the file are read.
  Observed observe(const Result &result) {
    Observed seen{result, recorded_code(), recorded_message(), log_is_clean(), {}, {}, {}};
    for (const auto &entry : log.entries()) seen.logged.push_back(entry.message);
    reset_controls();
    seen.registry = registry_sets();
    seen.file = set_file_sets(set_file_path());
    return seen;
  }

  std::string expand(const std::string &message) const {
    std::string text = message;
    const std::pair<const char *, std::string> fields[] = {
        {"{set}", set_file_path()}, {"{root}", cert_root()}, {"{err}", g_strerror(kInjectedErrno)}};
    for (const auto &[field, value] : fields) {
      for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at))
        text.replace(at, strlen(field), value);
    }
    return text;
  }

  bool message_matches(const std::string &expected, const std::string &seen) const {
    std::string text = expand(expected);
    if (!text.empty() && text.back() == '*') {
      text.pop_back();
      return seen.compare(0, text.size(), text) == 0;
    }
    return seen == text;
  }

  // Only the library's own warnings, with no domain: a critical from GLib
  // would tell of a call with bad arguments on a failure path.
  bool log_is_clean() const {
    for (const auto &entry : log.entries())
      if (entry.has_domain || entry.level != G_LOG_LEVEL_WARNING) return false;
    return true;
  }

  testing_support::LogCapture log;
};

bool contains(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool state_matches(State expected, const SetLines &seen, const SetLines &before,
                   const SetLines &after) {
  switch (expected) {
    case State::before:
      return seen == before;
    case State::after:
      return seen == after;
    case State::either:
      return is_per_set_mix(seen, before, after);
    case State::partial:
      return true;
  }
  return false;
}

const char *state_name(const SetLines &seen, const SetLines &before, const SetLines &after) {
  if (seen == before) return "before";
  if (seen == after) return "after";
  if (is_per_set_mix(seen, before, after)) return "per-set mix";
  return "neither";
}

// A set that the file holds in its new version is in its new version in the
// registry too: the file never runs ahead of the registry.
bool file_follows_registry(const SetLines &file, const SetLines &registry, const SetLines &before,
                           const SetLines &after) {
  for (const auto &[name, line] : file) {
    auto old_version = before.find(name);
    auto new_version = after.find(name);
    bool is_new = new_version != after.end() && new_version->second == line &&
                  (old_version == before.end() || old_version->second != line);
    if (!is_new) continue;
    auto held = registry.find(name);
    if (held == registry.end() || held->second != line) return false;
  }
  return true;
}

const Rule *rule_for(const Operation &op, const char *function, int nth) {
  for (const Rule &rule : op.rules) {
    if (strcmp(rule.function, function) != 0) continue;
    if (rule.first == 0 || (nth >= rule.first && nth <= rule.last)) return &rule;
  }
  return nullptr;
}

TEST_P(FaultSweep, EachCallFailsInTurn) {
  const Operation &op = GetParam();
  Context clean_ctx;
  ASSERT_NO_FATAL_FAILURE(start(&clean_ctx));
  const std::optional<SetLines> file_before = set_file_sets(set_file_path());
  ASSERT_TRUE(file_before);
  const SetLines registry_before = registry_sets();

  reset_controls();
  const Result clean = op.run(clean_ctx);
  std::map<std::string, int> counts;
  for (const Failable &f : kFailables) counts[f.name] = f.calls(f.name);
  ASSERT_EQ(clean.value, 0) << recorded_message();
  ASSERT_EQ(recorded_code(), 0) << recorded_message();
  ASSERT_TRUE(log_is_clean());
  const std::optional<SetLines> file_after = set_file_sets(set_file_path());
  ASSERT_TRUE(file_after);
  const SetLines registry_after = registry_sets();
  clean_ctx.before.reset();

  int injected = 0;
  std::ostringstream figures;
  for (const Failable &f : kFailables) {
    const int calls = counts[f.name];
    if (calls > 0) figures << " " << f.name << "=" << calls;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(f.name) + " call " + std::to_string(nth));
      Context ctx;
      ASSERT_NO_FATAL_FAILURE(start(&ctx));
      const std::string file_text_before = read_set_file();
      f.arm(f.name, nth);
      const Observed seen = observe(op.run(ctx));
      ctx.before.reset();
      ++injected;

      ASSERT_TRUE(seen.file) << "the set file does not load";
      EXPECT_TRUE(seen.clean_log);
      // What is recorded was logged too.
      if (seen.code != 0) {
        EXPECT_TRUE(contains(seen.logged, seen.message));
      }
      const Rule *rule = rule_for(op, f.name, nth);
      const Outcome *matched = nullptr;
      static const std::vector<Outcome> kNone;
      for (const Outcome &o : rule ? rule->allowed : kNone) {
        if (o.result == seen.result.value && (o.updated < 0 || o.updated == seen.result.updated) &&
            o.code == seen.code && message_matches(o.message, seen.message) &&
            (o.logged.empty() || contains(seen.logged, expand(o.logged))) &&
            state_matches(o.registry, seen.registry, registry_before, registry_after) &&
            state_matches(o.file, *seen.file, *file_before, *file_after)) {
          matched = &o;
          break;
        }
      }
      EXPECT_TRUE(matched != nullptr)
          << (rule ? "no allowed outcome matches" : "no rule for this call") << ": result "
          << seen.result.value << ", updated " << seen.result.updated << ", code " << seen.code
          << " \"" << seen.message << "\", registry "
          << state_name(seen.registry, registry_before, registry_after) << ", file "
          << state_name(*seen.file, *file_before, *file_after) << "\nregistry:\n"
          << to_text(seen.registry) << "file:\n"
          << to_text(*seen.file);

      if (matched != nullptr && matched->registry == State::partial) {
        // A registry that did not load completely never overwrites the file.
        int updated = 5;
        EXPECT_EQ(cert_set_write(nullptr, nullptr, &updated), 1);
        EXPECT_EQ(read_set_file(), file_text_before);
      } else {
        EXPECT_TRUE(file_follows_registry(*seen.file, seen.registry, *file_before, *file_after));
      }

      // What the file holds is what the next process loads.
      cert_set_destroy();
      reset_controls();
      EXPECT_EQ(cert_set_init_server(0), 0) << recorded_message();
      EXPECT_EQ(to_text(registry_sets()), to_text(*seen.file));
      cert_set_destroy();
    }
  }
  std::cout << "fault sweep " << op.name << ": " << injected << " faults injected;" << figures.str()
            << std::endl;
  RecordProperty("faults_injected", injected);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
