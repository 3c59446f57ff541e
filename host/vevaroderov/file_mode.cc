// Mode of the set file. The file is opened without following a final link,
// so a link planted in its place never passes the mode on to its target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_util.h"
#include "fault_plan.h"
#include "host_export.h"

HOST_EXPORT int cert_util_set_mode_by_name(const char *path, mode_t mode) {
  if (HOST_FAILS("cert_util_set_mode_by_name")) return 1;
  if (!path) return 1;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  int result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, mode) == 0 ? 0 : 1;
  close(fd);
  return result;
}
