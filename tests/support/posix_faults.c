/*
 * Stands in for a set of POSIX calls and passes each on to the C library's own function, found
 * with dlsym. A wrapper first asks fails(), which counts the call in the shared plan table and can
 * turn it into an error before anything reaches the disk. The open family also notes the files it
 * is asked to create, and a successful fstat can make one chosen file grow. This state is static
 * and lasts from test to test until posix_fault_reset clears it.
 */
#define _GNU_SOURCE
/* Both entry points of each call are defined below: a 32-bit build with
 * 64-bit offsets calls the *64 ones. */
#undef _FILE_OFFSET_BITS
#include "posix_faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

/* These values index both names and plan, so a new function needs its entry here and in names at
   the same position, before N_FUNCTIONS. */
enum {
  MKDIRAT,
  FSTAT,
  FCHOWN,
  CHOWN,
  RENAME,
  OPENAT,
  OPEN,
  FSYNC,
  FDATASYNC,
  PREAD,
  PWRITE,
  FTRUNCATE,
  PWRITEV,
  N_FUNCTIONS
};
static const char *const names[N_FUNCTIONS] = {
    "mkdirat", "fstat",     "fchown", "chown",  "rename",    "openat", "open",
    "fsync",   "fdatasync", "pread",  "pwrite", "ftruncate", "pwritev"};

static struct {
  int calls;
  int fail_at; /* absolute call number, 0 none */
  /* Stays in force until the function is armed again or everything is reset, unlike fail_at, which
     works once. */
  int fail_all;
  int err;
} plan[N_FUNCTIONS];

static int index_of(const char *function) {
  for (int i = 0; i < N_FUNCTIONS; ++i)
    if (strcmp(names[i], function) == 0) return i;
  return -1;
}

/* The last files created through open or openat, with the mode asked for. */
enum { N_CREATED = 16, PATH_MAX_KEPT = 4096 };
/* A ring: creation number n goes to slot n % N_CREATED and overwrites the one 16 before it. */
static struct {
  char path[PATH_MAX_KEPT];
  int mode;
} created[N_CREATED];
/* Counts the creations since the reset, not the slots in use, so it may exceed N_CREATED. */
static int n_created;

/* The file that grows after its next fstat, and what it grows by. */
static struct {
  int armed;
  dev_t dev;
  ino_t ino;
  char path[PATH_MAX_KEPT];
  char text[PATH_MAX_KEPT];
} grow;

/* The old paths and texts stay in memory, but a zero n_created and a cleared armed flag keep them
   from being used. */
void posix_fault_reset(void) {
  memset(plan, 0, sizeof plan);
  n_created = 0;
  grow.armed = 0;
}

int posix_fault_created_mode(const char *prefix) {
  /* Goes from the newest creation back over at most 16. With n_created at 20, i runs from 19 (slot
     3) down to 4 (slot 4). */
  for (int i = n_created - 1; i >= 0 && i >= n_created - N_CREATED; --i) {
    const char *path = created[i % N_CREATED].path;
    /* Matching by prefix finds a temporary file whose name ends in random characters. */
    if (strncmp(path, prefix, strlen(prefix)) == 0) return created[i % N_CREATED].mode;
  }
  return -1;
}

static void note_created(const char *path, int flags, mode_t mode) {
  /* Goes by the flags alone, before the real call: an O_CREAT open of a file that exists is noted
     too, while an O_TMPFILE open, which creates no name, is not. */
  if (!(flags & O_CREAT) || path == NULL) return;
  int slot = n_created++ % N_CREATED;
  strncpy(created[slot].path, path, PATH_MAX_KEPT - 1);
  /* strncpy writes no terminator when the path fills the whole count. */
  created[slot].path[PATH_MAX_KEPT - 1] = '\0';
  created[slot].mode = (int)mode;
}

void posix_fault_arm(const char *function, int nth, int err) {
  int i = index_of(function);
  /* An unknown name arms nothing, and the caller is not told. */
  if (i < 0) return;
  plan[i].fail_all = nth < 0;
  /* Turns the relative nth into an absolute call number: after 3 calls, nth 2 gives 5, so the
     fourth call passes and the fifth fails. An nth of 0 disarms the function. */
  plan[i].fail_at = nth > 0 ? plan[i].calls + nth : 0;
  plan[i].err = err;
}

int posix_fault_calls(const char *function) {
  int i = index_of(function);
  return i < 0 ? 0 : plan[i].calls;
}

/* Counts a call; non-zero (errno set) when it is to fail. */
static int fails(int i) {
  /* Counted before the comparison, so that nth 1 means the very next call. Calls made to fail
     count as well. */
  ++plan[i].calls;
  if (plan[i].fail_all || (plan[i].fail_at != 0 && plan[i].calls == plan[i].fail_at)) {
    /* Clearing the one-time failure lets a retry by the caller go through. */
    if (!plan[i].fail_all) plan[i].fail_at = 0;
    errno = plan[i].err;
    return 1;
  }
  return 0;
}

/* RTLD_NEXT skips this object's own definition; calling the function by name from its wrapper
   would recurse without end. */
static void *next(const char *symbol) { return dlsym(RTLD_NEXT, symbol); }

int posix_fault_grow_after_fstat(const char *path, const char *text) {
  struct stat st;
  int (*real_stat)(const char *, struct stat *) = next("stat");
  /* The lookup gives NULL where the C library exports no stat symbol; that is reported like a path
     that cannot be looked at. */
  if (real_stat == NULL || real_stat(path, &st) != 0) return 0;
  grow.dev = st.st_dev;
  grow.ino = st.st_ino;
  strncpy(grow.path, path, PATH_MAX_KEPT - 1);
  strncpy(grow.text, text, PATH_MAX_KEPT - 1);
  grow.armed = 1;
  return 1;
}

static void grow_if_armed(dev_t dev, ino_t ino) {
  /* Device and inode identify the file under whatever name or descriptor the caller opened it. */
  if (!grow.armed || dev != grow.dev || ino != grow.ino) return;
  /* Disarmed before the append is tried, so even a failed open uses up the one growth. */
  grow.armed = 0;
  /* Takes the real open, so this helper's own call is neither counted, made to fail nor noted as a
     creation. */
  int (*real_open)(const char *, int, ...) = next("open");
  int fd = real_open(grow.path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const size_t length = strlen(grow.text);
  if (write(fd, grow.text, length) != (ssize_t)length) grow.armed = 0;
  close(fd);
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
  /* An injected failure returns before the lookup, so nothing is created and errno stays as armed.
     The other wrappers keep this order. */
  if (fails(MKDIRAT)) return -1;
  int (*real)(int, const char *, mode_t) = next("mkdirat");
  return real(dirfd, path, mode);
}

int fstat(int fd, struct stat *buf) {
  if (fails(FSTAT)) return -1;
  int (*real)(int, struct stat *) = next("fstat");
  const int result = real(fd, buf);
  /* buf is already filled when the file grows: with 100 bytes on disk and a text of 20, the caller
     sees size 100 while 120 can be read. */
  if (result == 0) grow_if_armed(buf->st_dev, buf->st_ino);
  return result;
}

#if defined(__USE_LARGEFILE64) && !defined(__LP64__)
int fstat64(int fd, struct stat64 *buf) {
  /* Shares the counter of fstat, so a failure armed for "fstat" hits whichever entry point the
     build calls. */
  if (fails(FSTAT)) return -1;
  int (*real)(int, struct stat64 *) = next("fstat64");
  const int result = real(fd, buf);
  if (result == 0) grow_if_armed(buf->st_dev, (ino_t)buf->st_ino);
  return result;
}
#endif

int fchown(int fd, uid_t uid, gid_t gid) {
  if (fails(FCHOWN)) return -1;
  int (*real)(int, uid_t, gid_t) = next("fchown");
  return real(fd, uid, gid);
}

int chown(const char *path, uid_t uid, gid_t gid) {
  if (fails(CHOWN)) return -1;
  int (*real)(const char *, uid_t, gid_t) = next("chown");
  return real(path, uid, gid);
}

int rename(const char *from, const char *to) {
  if (fails(RENAME)) return -1;
  int (*real)(const char *, const char *) = next("rename");
  return real(from, to);
}

/* Serves both openat entry points under one counter; symbol makes each forward to its own C
   library function. */
static int forward_openat(const char *symbol, int dirfd, const char *path, int flags, mode_t mode) {
  if (fails(OPENAT)) return -1;
  /* Comes after the failure check, so an open that was made to fail leaves no note. */
  note_created(path, flags, mode);
  int (*real)(int, const char *, int, ...) = next(symbol);
  return real(dirfd, path, flags, mode);
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define OPEN_MODE(flags, mode)             \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list args;                        \
      va_start(args, flags);               \
      (mode) = (mode_t)va_arg(args, int);  \
      va_end(args);                        \
    }                                      \
  } while (0)

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  return forward_openat("openat", dirfd, path, flags, mode);
}

#if defined(__USE_LARGEFILE64) && !defined(__LP64__)
int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  return forward_openat("openat64", dirfd, path, flags, mode);
}
#endif

static int forward_open(const char *symbol, const char *path, int flags, mode_t mode) {
  /* Counted apart from openat: arming "open" leaves openat calls alone, and the reverse. */
  if (fails(OPEN)) return -1;
  note_created(path, flags, mode);
  int (*real)(const char *, int, ...) = next(symbol);
  return real(path, flags, mode);
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  return forward_open("open", path, flags, mode);
}

/* GLib calls open64 on every target, also where it is the same as open. */
#if defined(__USE_LARGEFILE64)
int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  OPEN_MODE(flags, mode);
  /* Counts as "open", so tests use that one name for GLib's opens too. */
  return forward_open("open64", path, flags, mode);
}
#endif

int fsync(int fd) {
  if (fails(FSYNC)) return -1;
  int (*real)(int) = next("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  /* Has its own counter, so a test can tell which of the two sync calls was made, or fail just
     one. */
  if (fails(FDATASYNC)) return -1;
  int (*real)(int) = next("fdatasync");
  return real(fd);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
  if (fails(PREAD)) return -1;
  ssize_t (*real)(int, void *, size_t, off_t) = next("pread");
  return real(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  /* A failure here writes no byte at all; short writes are not simulated. */
  if (fails(PWRITE)) return -1;
  ssize_t (*real)(int, const void *, size_t, off_t) = next("pwrite");
  return real(fd, buf, count, offset);
}

int ftruncate(int fd, off_t length) {
  if (fails(FTRUNCATE)) return -1;
  int (*real)(int, off_t) = next("ftruncate");
  return real(fd, length);
}

ssize_t pwritev(int fd, const struct iovec *parts, int count, off_t offset) {
  /* One call counts once, however many parts it writes, and does not count as a "pwrite". */
  if (fails(PWRITEV)) return -1;
  ssize_t (*real)(int, const struct iovec *, int, off_t) = next("pwritev");
  return real(fd, parts, count, offset);
}

#if defined(__USE_LARGEFILE64) && !defined(__LP64__)
/* The 64-bit entry points below share the counters of the plain ones, so tests arm the same names
   on either build. */
ssize_t pread64(int fd, void *buf, size_t count, off64_t offset) {
  if (fails(PREAD)) return -1;
  ssize_t (*real)(int, void *, size_t, off64_t) = next("pread64");
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  if (fails(PWRITE)) return -1;
  ssize_t (*real)(int, const void *, size_t, off64_t) = next("pwrite64");
  return real(fd, buf, count, offset);
}

int ftruncate64(int fd, off64_t length) {
  if (fails(FTRUNCATE)) return -1;
  int (*real)(int, off64_t) = next("ftruncate64");
  return real(fd, length);
}

ssize_t pwritev64(int fd, const struct iovec *parts, int count, off64_t offset) {
  if (fails(PWRITEV)) return -1;
  ssize_t (*real)(int, const struct iovec *, int, off64_t) = next("pwritev64");
  return real(fd, parts, count, offset);
}
#endif
