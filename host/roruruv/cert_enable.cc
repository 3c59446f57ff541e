// Enabling a certificate for a set puts an empty entry named after the
// encoded id into the set's directory below the certificate root, so that
// what a set delivers can be seen in the file system. The directory is
// reached from a descriptor of the root one component at a time, never
// following a link below the root, so a planted link cannot send the entry
// elsewhere; the root itself may be a link that root or the service's user
// made.
#include "cert_enable.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "cert_enable_host.h"
#include "cert_enable_observer.h"
#include "cert_root.h"
#include "cert_util.h"
#include "descriptor.h"
#include "fault_plan.h"
#include "host_export.h"
#include "keyfile_codec.h"
#ifdef ROZEDUZARI_TEST_CONTROLS
#include "roruruv_control.h"
#endif

namespace {

using host::Fd;

bool is_dot_name(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens the set directory of path, or returns -1 with errno set (EINVAL for
// a path that would leave the root or names nothing).
int open_set_dir(const char *path) {
  if (path == nullptr || path[0] == '\0' || path[0] == '/') {
    errno = EINVAL;
    return -1;
  }
  g_auto(GStrv) parts = g_strsplit(path, "/", -1);
  for (char **part = parts; *part != nullptr; ++part) {
    if ((*part)[0] == '\0' || is_dot_name(*part)) {
      errno = EINVAL;
      return -1;
    }
  }
  Fd dir(host::open_cert_root(cert_util_get_cert_root_path()));
  for (char **part = parts; *part != nullptr && dir.get() >= 0; ++part) {
    dir.reset(openat(dir.get(), *part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir.release();
}

// The entry name of id, or NULL for an id that names no entry.
char *entry_name(const char *id) {
  char *name = keyfile_encode(id);
  if (name != nullptr && is_dot_name(name)) g_clear_pointer(&name, g_free);
  return name;
}

// The default of VEVARODEROV_LOCK_TIMEOUT_MS, the registry lock's wait,
// which the set directory lock's wait shares.
constexpr gint64 kDefaultLockWaitMs = 10000;
constexpr gulong kLongestPauseUs = 20000;

gint64 lock_wait_ms() {
  const char *text = g_getenv("VEVARODEROV_LOCK_TIMEOUT_MS");
  guint64 value = 0;
  if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, G_MAXINT, &value, nullptr))
    return kDefaultLockWaitMs;
  return static_cast<gint64>(value);
}

// flock on the directory itself: every process that changes entries of a
// set directory through this library holds it for the change, so that the
// certificate service, which holds it for a whole request, can compare an
// entry with what its request left there and put it back as one step.
int lock_dir(int dir_fd, gint64 wait_ms) {
  const gint64 deadline = g_get_monotonic_time() + wait_ms * 1000;
  gulong pause_us = 100;
  for (;;) {
    if (flock(dir_fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return 1;
    g_usleep(static_cast<gulong>(MIN(static_cast<gint64>(pause_us), left)));
    pause_us = MIN(pause_us * 2, kLongestPauseUs);
  }
}

// O_NONBLOCK keeps a planted FIFO from blocking an open.
constexpr int kEntryFlags = O_CREAT | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// An entry made new is a regular file by construction (O_EXCL): only an
// entry that was there already is looked at.
int enable_in(int dir_fd, const char *name) {
  Fd entry(openat(dir_fd, name, kEntryFlags | O_EXCL, 0640));
  if (entry.get() >= 0) return 0;
  if (errno != EEXIST) return 1;
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

int disable_in(int dir_fd, const char *name) {
  return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : 1;
}

int state_in(int dir_fd, const char *name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISREG(st.st_mode) ? 1 : -1;
  return errno == ENOENT ? 0 : -1;
}

int enable_entry(const char *id, const char *path) {
  g_autofree char *name = entry_name(id);
  if (name == nullptr) return 1;
  Fd dir(open_set_dir(path));
  if (dir.get() < 0 || lock_dir(dir.get(), lock_wait_ms()) != 0) return 1;
  return enable_in(dir.get(), name);
}

int disable_entry(const char *id, const char *path) {
  g_autofree char *name = entry_name(id);
  if (name == nullptr) return 1;
  Fd dir(open_set_dir(path));
  // With no set directory there is no entry to take away.
  if (dir.get() < 0) return errno == ENOENT ? 0 : 1;
  if (lock_dir(dir.get(), lock_wait_ms()) != 0) return 1;
  return disable_in(dir.get(), name);
}

int entry_state(const char *id, const char *path) {
  g_autofree char *name = entry_name(id);
  if (name == nullptr) return -1;
  Fd dir(open_set_dir(path));
  if (dir.get() < 0) return errno == ENOENT ? 0 : -1;
  return state_in(dir.get(), name);
}

#ifdef ROZEDUZARI_TEST_CONTROLS
struct LoggedCall {
  LoggedCall(int enable, const char *id, const char *path, int result)
      : id_text(id ? id : ""), path_text(path ? path : "") {
    call.enable = enable;
    call.id = id ? id_text.c_str() : nullptr;
    call.path = path ? path_text.c_str() : nullptr;
    call.result = result;
  }
  LoggedCall(const LoggedCall &) = delete;
  LoggedCall &operator=(const LoggedCall &) = delete;

  std::string id_text;
  std::string path_text;
  cert_enable_control_call call;
};

std::mutex log_mutex;
// Calls are logged only while a test has armed the log: a production process
// (the certificate service above all) keeps nothing of its calls.
std::atomic<bool> recording{false};
// Entries never move once added, so the pointers handed out stay valid.
std::deque<LoggedCall> &call_log() {
  static std::deque<LoggedCall> log;
  return log;
}

void record_call(int enable, const char *id, const char *path, int result) {
  if (!recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(log_mutex);
  call_log().emplace_back(enable, id, path, result);
}
#else
void record_call(int, const char *, const char *, int) {}
#endif

std::atomic<cert_enable_observer> observer{nullptr};
std::atomic<void *> observer_data{nullptr};

std::atomic<cert_enable_guard> guard{nullptr};
std::atomic<void *> guard_data{nullptr};

bool refused(int enable, const char *id, const char *path) {
  const cert_enable_guard ask = guard.load();
  return ask != nullptr && ask(enable, id, path, guard_data.load()) != 0;
}

int logged(int enable, const char *id, const char *path, int result) {
  if (const cert_enable_observer observe = observer.load())
    observe(enable, id, path, result, observer_data.load());
  record_call(enable, id, path, result);
  return result;
}

}  // namespace

extern "C" {

HOST_EXPORT int cert_enable(const char *id, const char *path) {
  if (refused(1, id, path) || HOST_FAILS("cert_enable")) return logged(1, id, path, 1);
  return logged(1, id, path, enable_entry(id, path));
}

HOST_EXPORT int cert_disable(const char *id, const char *path) {
  if (refused(0, id, path) || HOST_FAILS("cert_disable")) return logged(0, id, path, 1);
  return logged(0, id, path, disable_entry(id, path));
}

HOST_EXPORT void cert_enable_observe(cert_enable_observer function, void *data) {
  observer_data.store(data);
  observer.store(function);
}

HOST_EXPORT void cert_enable_guard_calls(cert_enable_guard function, void *data) {
  guard_data.store(data);
  guard.store(function);
}

HOST_EXPORT int cert_enable_state(const char *id, const char *path) {
  return entry_state(id, path);
}

HOST_EXPORT int cert_enable_dir_owner(const char *path, uid_t *uid) {
  Fd dir(open_set_dir(path));
  struct stat st;
  if (dir.get() < 0 || fstat(dir.get(), &st) != 0) return 1;
  *uid = st.st_uid;
  return 0;
}

HOST_EXPORT int cert_enable_sync_dir(const char *path) {
  if (HOST_FAILS("cert_enable_sync_dir")) return 1;
  Fd dir(open_set_dir(path));
  return dir.get() >= 0 && fsync(dir.get()) == 0 ? 0 : 1;
}

HOST_EXPORT int cert_enable_open_set_dir(const char *path) { return open_set_dir(path); }

HOST_EXPORT int cert_enable_lock_set_dir(int dir_fd, int wait_ms) {
  return lock_dir(dir_fd, wait_ms < 0 ? 0 : wait_ms);
}

HOST_EXPORT int cert_enable_state_at(int dir_fd, const char *id) {
  g_autofree char *name = entry_name(id);
  return name == nullptr ? -1 : state_in(dir_fd, name);
}

HOST_EXPORT int cert_enable_at(int dir_fd, const char *id) {
  if (HOST_FAILS("cert_enable")) return 1;
  g_autofree char *name = entry_name(id);
  return name == nullptr ? 1 : enable_in(dir_fd, name);
}

HOST_EXPORT int cert_disable_at(int dir_fd, const char *id) {
  if (HOST_FAILS("cert_disable")) return 1;
  g_autofree char *name = entry_name(id);
  return name == nullptr ? 1 : disable_in(dir_fd, name);
}

HOST_EXPORT int cert_enable_sync_set_dir(int dir_fd) {
  if (HOST_FAILS("cert_enable_sync_dir")) return 1;
  return fsync(dir_fd) == 0 ? 0 : 1;
}

#ifdef ROZEDUZARI_TEST_CONTROLS
HOST_EXPORT void cert_enable_control_reset(void) {
  host::fault_plan().reset();
  recording.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(log_mutex);
  call_log().clear();
}

HOST_EXPORT void cert_enable_control_record(int on) {
  recording.store(on != 0, std::memory_order_relaxed);
}

HOST_EXPORT void cert_enable_control_fail(const char *function, int nth) {
  host::fault_plan().arm(function, nth);
}

HOST_EXPORT int cert_enable_control_calls(const char *function) {
  return host::fault_plan().calls(function);
}

HOST_EXPORT size_t cert_enable_control_log_size(void) {
  std::lock_guard<std::mutex> guard(log_mutex);
  return call_log().size();
}

HOST_EXPORT const cert_enable_control_call *cert_enable_control_log(size_t i) {
  std::lock_guard<std::mutex> guard(log_mutex);
  return i < call_log().size() ? &call_log()[i].call : nullptr;
}
#endif

}  // extern "C"
