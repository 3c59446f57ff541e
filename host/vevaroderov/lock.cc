// The registry lock: flock on "<set file>.lock". The set file itself is
// never locked, since GKeyFile closes its own descriptors of it and every
// save renames a new file over it. A process asking again for a lock it
// holds gets the held descriptor, as flock on a second descriptor would
// wait for the process itself. A refusal keeps its reason for the programs
// that tell their users why (vevaroderov_lock.h).
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cert_util.h"
#include "environment.h"
#include "fault_plan.h"
#include "host_export.h"
#include "vevaroderov_lock.h"

namespace {

constexpr guint64 kDefaultTimeoutMs = 10000;
constexpr gint64 kFirstPauseUs = 1000;
constexpr gint64 kLongestPauseUs = 50000;
// The lock file is given to the cert group with this mode, as the set file
// is: every user that may read the set file may take the lock (a set owner
// through a descriptor open for reading only, which flock takes as well).
constexpr mode_t kLockFileMode = 0644;
// Opens of a lock file that keeps vanishing and coming back.
constexpr int kOpenAttempts = 8;

std::mutex held_mutex;
// Lock-file path -> descriptor holding its lock (GINT_TO_POINTER); a
// GHashTable, since the libraries keep no C++ runtime. held_mutex must be
// held.
GHashTable *held_locks() {
  static GHashTable *table = nullptr;  // lives for the process
  if (table == nullptr) table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  return table;
}
// How the last cert_util_lock ended (held_mutex).
cert_util_lock_status last_status = {CERT_UTIL_LOCK_NOT_REFUSED, 0, nullptr};

void set_status(cert_util_lock_refusal refusal, int error, const std::string *path) {
  std::lock_guard<std::mutex> guard(held_mutex);
  last_status.refusal = refusal;
  last_status.error = error;
  last_status.path = path ? g_intern_string(path->c_str()) : nullptr;
}

// Refuses a failed open of the lock file for what errno says.
int refuse_open(const std::string &path) {
  const int error = errno;
  cert_util_lock_refusal refusal = CERT_UTIL_LOCK_FAILED;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      refusal = CERT_UTIL_LOCK_NO_DIRECTORY;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      refusal = CERT_UTIL_LOCK_DENIED;
      break;
    case ELOOP:   // a link, with O_NOFOLLOW
    case EISDIR:  // a directory, opened for writing
    case ENXIO:   // a socket
      refusal = CERT_UTIL_LOCK_NOT_REGULAR;
      break;
    default:
      break;
  }
  set_status(refusal, error, &path);
  return 1;
}

// A new lock file gets the cert group and its mode. Giving the group takes
// root or a member of it; a file that keeps the maker's group stays the
// maker's alone, and still locks for the maker.
void give_to_cert_group(int fd) {
  if (fchown(fd, static_cast<uid_t>(-1), cert_util_gid_cert()) == 0) fchmod(fd, kLockFileMode);
}

// The lock file at path, opened without following a final link or blocking
// on a FIFO; made when missing, mode and group set through the new file's
// own descriptor. -1 with errno set when it cannot be opened or looked at;
// -2 when what is there is no regular file.
int open_lock_file(const std::string &path) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  constexpr int kReadOnlyFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kOpenAttempts; ++attempt) {
    fd = open(path.c_str(), kFlags);
    // A user that may not write the lock file locks it through a descriptor
    // for reading; root is never refused for the file's mode.
    if (fd < 0 && errno == EACCES && geteuid() != 0) fd = open(path.c_str(), kReadOnlyFlags);
    if (fd >= 0 || errno != ENOENT) break;
    // Made readable by its owner alone until it has its group.
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      give_to_cert_group(fd);
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  return fd;
}

constexpr gint64 kNoticeAfterUs = 1000000;
std::atomic<cert_util_lock_wait_notice> wait_notice{nullptr};

// The pid of a process that holds a flock on fd's file, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF"; a waiter's line has
// "->" after its number); 0 when none is listed or the file cannot be read.
long lock_holder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  char device[64];
  g_snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
  gchar *text = nullptr;
  if (!g_file_get_contents("/proc/locks", &text, nullptr, nullptr)) return 0;
  long holder = 0;
  gchar **lines = g_strsplit(text, "\n", -1);
  for (gchar **line = lines; holder == 0 && *line != nullptr; ++line) {
    gchar **words = g_strsplit_set(*line, " ", -1);
    std::vector<const char *> fields;
    for (gchar **word = words; *word != nullptr; ++word)
      if (**word != '\0') fields.push_back(*word);
    if (fields.size() >= 6 && std::string(fields[1]) == "FLOCK" && fields[5] == std::string(device))
      holder = strtol(fields[4], nullptr, 10);
    g_strfreev(words);
  }
  g_strfreev(lines);
  g_free(text);
  return holder;
}

// Waits for the lock on fd until the deadline; 0 when it is held, else the
// errno of the refusal (EWOULDBLOCK when the deadline passed). After a
// second of waiting the notice, if any, is told once.
int wait_for_lock(int fd, const std::string &path) {
  const gint64 start = g_get_monotonic_time();
  bool noticed = false;
  gint64 timeout_ms = static_cast<gint64>(
      vevaroderov::env_number("VEVARODEROV_LOCK_TIMEOUT_MS", kDefaultTimeoutMs, G_MAXINT));
  gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000;
  gint64 pause = kFirstPauseUs;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const gint64 now = g_get_monotonic_time();
    gint64 left = deadline - now;
    if (left <= 0) return EWOULDBLOCK;
    if (!noticed && now - start >= kNoticeAfterUs) {
      noticed = true;
      if (cert_util_lock_wait_notice notice = wait_notice.load())
        notice(path.c_str(), lock_holder(fd));
    }
    g_usleep(static_cast<gulong>(MIN(pause, left)));
    pause = MIN(pause * 2, kLongestPauseUs);
  }
}

}  // namespace

HOST_EXPORT int cert_util_lock(int *handle, const char *set_file) {
  const std::string path = std::string(set_file ? set_file : "") + ".lock";
  const bool named = set_file && *set_file;
  // An armed failure stands for a lock that another process keeps.
  if (HOST_FAILS("cert_util_lock")) {
    set_status(CERT_UTIL_LOCK_HELD, 0, named ? &path : nullptr);
    return 1;
  }
  if (!handle || !named) {
    set_status(CERT_UTIL_LOCK_FAILED, EINVAL, named ? &path : nullptr);
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard(held_mutex);
    gpointer held;
    if (g_hash_table_lookup_extended(held_locks(), path.c_str(), nullptr, &held)) {
      *handle = GPOINTER_TO_INT(held);
      last_status = {CERT_UTIL_LOCK_NOT_REFUSED, 0, g_intern_string(path.c_str())};
      return 0;
    }
  }
  // The wait happens outside the table's mutex, so that another thread can
  // still release its own locks meanwhile.
  int fd = open_lock_file(path);
  if (fd == -2) {
    set_status(CERT_UTIL_LOCK_NOT_REGULAR, 0, &path);
    return 1;
  }
  if (fd < 0) return refuse_open(path);
  if (int error = wait_for_lock(fd, path)) {
    close(fd);
    set_status(error == EWOULDBLOCK ? CERT_UTIL_LOCK_HELD : CERT_UTIL_LOCK_FAILED, error, &path);
    return 1;
  }
  std::lock_guard<std::mutex> guard(held_mutex);
  g_hash_table_insert(held_locks(), g_strdup(path.c_str()), GINT_TO_POINTER(fd));
  last_status = {CERT_UTIL_LOCK_NOT_REFUSED, 0, g_intern_string(path.c_str())};
  *handle = fd;
  return 0;
}

HOST_EXPORT void cert_util_lock_set_wait_notice(cert_util_lock_wait_notice notice) {
  wait_notice.store(notice);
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

HOST_EXPORT cert_util_lock_status cert_util_lock_last_status(void) {
  std::lock_guard<std::mutex> guard(held_mutex);
  return last_status;
}
