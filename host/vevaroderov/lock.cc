// The registry lock: flock on "<set file>.lock". The set file itself is
// never locked, since GKeyFile closes its own descriptors of it and every
// save renames a new file over it. A process asking again for a lock it
// holds gets the held descriptor, as flock on a second descriptor would
// wait for the process itself.
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "cert_util.h"
#include "environment.h"
#include "fault_plan.h"
#include "host_export.h"

namespace {

constexpr guint64 kDefaultTimeoutMs = 10000;
constexpr gint64 kFirstPauseUs = 1000;
constexpr gint64 kLongestPauseUs = 50000;

std::mutex held_mutex;
// Lock-file path -> descriptor holding its lock (GINT_TO_POINTER); a
// GHashTable, since the libraries keep no C++ runtime. held_mutex must be
// held.
GHashTable *held_locks() {
  static GHashTable *table = nullptr;  // lives for the process
  if (table == nullptr) table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  return table;
}

// Waits for the lock on fd until the deadline; true when it is held.
bool wait_for_lock(int fd) {
  gint64 timeout_ms = static_cast<gint64>(
      vevaroderov::env_number("VEVARODEROV_LOCK_TIMEOUT_MS", kDefaultTimeoutMs, G_MAXINT));
  gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000;
  gint64 pause = kFirstPauseUs;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    g_usleep(static_cast<gulong>(MIN(pause, left)));
    pause = MIN(pause * 2, kLongestPauseUs);
  }
}

}  // namespace

HOST_EXPORT int cert_util_lock(int *handle, const char *set_file) {
  if (HOST_FAILS("cert_util_lock")) return 1;
  if (!handle || !set_file || !*set_file) return 1;
  std::string path = std::string(set_file) + ".lock";
  {
    std::lock_guard<std::mutex> guard(held_mutex);
    gpointer held;
    if (g_hash_table_lookup_extended(held_locks(), path.c_str(), nullptr, &held)) {
      *handle = GPOINTER_TO_INT(held);
      return 0;
    }
  }
  // The wait happens outside the table's mutex, so that another thread can
  // still release its own locks meanwhile.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return 1;
  if (!wait_for_lock(fd)) {
    close(fd);
    return 1;
  }
  std::lock_guard<std::mutex> guard(held_mutex);
  g_hash_table_insert(held_locks(), g_strdup(path.c_str()), GINT_TO_POINTER(fd));
  *handle = fd;
  return 0;
}

// Closing the descriptor releases the lock. Descriptors that this table did
// not hand out are left alone.
HOST_EXPORT void cert_util_unlock(int handle) {
  if (handle < 0) return;
  std::lock_guard<std::mutex> guard(held_mutex);
  GHashTableIter it;
  gpointer fd;
  g_hash_table_iter_init(&it, held_locks());
  while (g_hash_table_iter_next(&it, nullptr, &fd)) {
    if (GPOINTER_TO_INT(fd) == handle) {
      g_hash_table_iter_remove(&it);
      close(handle);
      return;
    }
  }
}
