// init: a new registry of the host platform, made of the files that the
// certificate utility names for the base directory.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "properties_ids.h"
#include "registry_session.h"
#include "set_members.h"
#include "support/bounded_file.h"
#include "support/glib_ptr.h"
#include "support/set_file_text.h"
#include "text_output.h"

namespace certset {

namespace {

using rozeduzari::UniqueString;

// What init changed, taken back when the new registry does not open or a
// signal ends init: the directories and files that it made go again, and a
// file that it replaced comes back as it was (the same file, kept under a
// second name meanwhile). Nothing that init did not make is removed.
class Undo {
 public:
  ~Undo() {
    if (!kept_) {
      undo_now();
      return;
    }
    for (const Step &step : steps_)
      if (step.kind == Kind::replaced) unlink(step.backup.c_str());
  }
  // Only calls that a signal handler may make, on steps that no one changes
  // meanwhile (InterruptWindow).
  void undo_now() const {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      switch (it->kind) {
        case Kind::directory:
          rmdir(it->path.c_str());
          break;
        case Kind::file:
          unlink(it->path.c_str());
          break;
        case Kind::replaced:
          // When the replace never happened both names are the same file, and
          // the rename leaves the second name behind.
          rename(it->backup.c_str(), it->path.c_str());
          unlink(it->backup.c_str());
          break;
      }
    }
  }
  void directory(const std::string &path) { steps_.push_back({Kind::directory, path, {}}); }
  void file(const std::string &path) { steps_.push_back({Kind::file, path, {}}); }
  void replaced(const std::string &path, const std::string &backup) {
    steps_.push_back({Kind::replaced, path, backup});
  }
  void keep() { kept_ = true; }

  // Every directory whose entries init changed, and every directory it made.
  std::set<std::string> changed_directories() const {
    std::set<std::string> dirs;
    for (const Step &step : steps_) {
      UniqueString parent(g_path_get_dirname(step.path.c_str()));
      dirs.insert(parent.get());
      if (step.kind == Kind::directory) dirs.insert(step.path);
    }
    return dirs;
  }

 private:
  enum class Kind { directory, file, replaced };
  struct Step {
    Kind kind;
    std::string path;
    std::string backup;
  };
  std::vector<Step> steps_;
  bool kept_ = false;
};

// INT, TERM and HUP undo init before they end it. They are held back while
// init makes its files, so that a write is never cut halfway (GLib's temp
// file would stay) and the steps are not read while they grow; they are let
// through only while init waits, in the registry's open, where the lock may
// keep it. The process then ends as the signal ends it.
class InterruptWindow {
 public:
  InterruptWindow() {
    sigemptyset(&signals_);
    for (int sig : kSignals) sigaddset(&signals_, sig);
    pthread_sigmask(SIG_BLOCK, &signals_, &saved_mask_);
    struct sigaction action = {};
    action.sa_handler = undo_and_end;
    sigfillset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
  }
  // Made before the Undo and so ended after it: a signal held back until
  // then finds the undo run or kept, and ends the process as it would have.
  ~InterruptWindow() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    undo_in_flight = nullptr;
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  InterruptWindow(const InterruptWindow &) = delete;
  InterruptWindow &operator=(const InterruptWindow &) = delete;

  void watch(const Undo &undo) { undo_in_flight = &undo; }
  void open() { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }
  void close() { pthread_sigmask(SIG_BLOCK, &signals_, nullptr); }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];

  static void undo_and_end(int sig) {
    if (undo_in_flight != nullptr) undo_in_flight->undo_now();
    signal(sig, SIG_DFL);
    raise(sig);
  }

  static inline const Undo *volatile undo_in_flight = nullptr;
  sigset_t signals_;
  sigset_t saved_mask_;
  struct sigaction saved_[kCount];
};

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool exists_here(const std::string &path) {
  GStatBuf st;
  return g_lstat(path.c_str(), &st) == 0;
}

// Makes path and every missing directory above it, one at a time, so that
// the undo takes back each one that init made and no other.
bool make_directory(const std::string &path, Undo &undo, std::string &error) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return true;
  UniqueString parent(g_path_get_dirname(path.c_str()));
  if (path != parent.get() && !make_directory(parent.get(), undo, error)) return false;
  if (g_mkdir(path.c_str(), 0755) != 0) {
    if (errno == EEXIST && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return true;
    error = "cannot create directory '" + path + "': " + g_strerror(errno);
    return false;
  }
  undo.directory(path);
  return true;
}

// Writes the file whole through a synced temp file. A file already there is
// first kept under a second name, so that the undo can put it back.
bool write_file(const std::string &path, const std::string &text, int mode, Undo &undo,
                std::string &error) {
  const bool replacing = exists_here(path);
  if (replacing) {
    const std::string backup = path + ".old-" + std::to_string(getpid());
    if (link(path.c_str(), backup.c_str()) != 0) {
      error = "cannot keep '" + path + "' while it is replaced: " + g_strerror(errno);
      return false;
    }
    undo.replaced(path, backup);
  }
  rozeduzari::ErrorSlot failure;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                mode, failure.out())) {
    error = failure.message();
    return false;
  }
  if (!replacing) undo.file(path);
  if (g_chmod(path.c_str(), mode) != 0) {
    error = "cannot set the mode of '" + path + "': " + g_strerror(errno);
    return false;
  }
  return true;
}

// The new entries and directories reach the disk with the files in them.
bool sync_directories(const Undo &undo, std::string &error) {
  for (const std::string &dir : undo.changed_directories()) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    const int saved = errno;
    if (fd >= 0) close(fd);
    if (!synced) {
      error = "cannot sync directory '" + dir + "': " + g_strerror(saved);
      return false;
    }
  }
  return true;
}

void print_result(const Invocation &invocation, const std::string &base) {
  const std::string properties = cert_util_get_properties_conf_full();
  const std::string set_file = cert_util_get_cert_set_conf_full();
  const std::string cert_root = cert_util_get_cert_root_path();
  // Per kind, in the order of kinds(): the ids of the file known as it.
  std::string unread;
  std::vector<size_t> counts(kinds().size(), 0);
  for (const std::string &id : properties_file_ids(unread).value_or(std::vector<std::string>{}))
    for (size_t k = 0; k < kinds().size(); ++k) counts[k] += kinds()[k].known(id.c_str()) ? 1 : 0;
  if (invocation.json) {
    JsonWriter json;
    json.begin_object()
        .key("base")
        .string(base)
        .key("properties")
        .string(properties)
        .key("set_file")
        .string(set_file)
        .key("cert_root")
        .string(cert_root)
        .key("cert_ids")
        .number(static_cast<long long>(counts[0]))
        .key("ca_ids")
        .number(static_cast<long long>(counts[1]))
        .key("trusted_ids")
        .number(static_cast<long long>(counts[2]))
        .key("group")
        .null();
    json.end_object();
    write_out(json.text());
    return;
  }
  TextTable table;
  table.add({"properties", printable(properties)});
  table.add({"set file", printable(set_file)});
  table.add({"cert root", printable(cert_root)});
  for (size_t k = 0; k < kinds().size(); ++k)
    table.add({std::string(kinds()[k].name) + " ids", std::to_string(counts[k])});
  write_out("initialised registry in " + printable(base) + "\n" + table.text(2));
}

}  // namespace

int run_init(const Invocation &invocation) {
  // A registry that a group may write lets each member rewrite every other
  // member's records; set owners change their sets through certsvc.
  if (invocation.has("--group"))
    return usage_error(invocation,
                       "--group is withdrawn: a set file that a group may write lets its members "
                       "change each other's sets; make the registry as root and serve set owners "
                       "with 'certsvc --socket-group GROUP'");
  if (!invocation.args.empty()) g_setenv("VEVARODEROV_BASE", invocation.args[0].c_str(), TRUE);
  const std::string set_file = cert_util_get_cert_set_conf_full();
  const std::string properties = cert_util_get_properties_conf_full();
  UniqueString base_text(g_path_get_dirname(set_file.c_str()));
  const std::string base = base_text.get();

  if (exists_here(set_file))
    return tool_failure(invocation, kCodeBadArgument,
                        "'" + base + "' already holds a set file (" + set_file + ")");

  std::string properties_text;
  const std::string *source = invocation.value("--properties");
  if (source != nullptr) {
    // Held to what the registry would load: a regular file within the
    // loader's bound, refused before it is read (a FIFO is not waited at,
    // /dev/zero or a sparse file of gigabytes take no memory).
    rozeduzari::FileText contents;
    rozeduzari::ErrorSlot failure;
    if (!rozeduzari::read_regular_file(source->c_str(), contents, failure.out()))
      return tool_failure(invocation, kCodeFailed,
                          "cannot copy '" + *source + "': " + failure.message());
    properties_text.assign(contents.bytes.get(), contents.length);
  }

  InterruptWindow interrupts;
  Undo undo;
  interrupts.watch(undo);
  std::string error;
  const bool keep_properties =
      source == nullptr && g_file_test(properties.c_str(), G_FILE_TEST_EXISTS);
  const bool written =
      make_directory(base, undo, error) &&
      make_directory(without_trailing_slash(cert_util_get_cert_root_path()), undo, error) &&
      (keep_properties || write_file(properties, properties_text, 0644, undo, error)) &&
      write_file(set_file, rozeduzari::kSetFileWithoutSets, 0644, undo, error) &&
      sync_directories(undo, error);
  if (!written) return tool_failure(invocation, kCodeFailed, error);

  // Opening the registry makes its lock file ("<set file>.lock") when there
  // is none; a failed init takes that back too. The session goes first, so
  // the lock is released before the undo runs. No other process holds that
  // lock for long, since no registry could open here before the set file.
  const std::string lock_file = set_file + ".lock";
  if (!exists_here(lock_file)) undo.file(lock_file);
  interrupts.open();
  RegistrySession session(invocation);
  interrupts.close();
  if (!session.open()) return session.status();
  undo.keep();
  print_result(invocation, base);
  return finish(invocation, kSuccess);
}

}  // namespace certset
