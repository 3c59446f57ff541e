// Where certsvc keeps its journal of the request it applies: in the base
// directory, on the registry's own file system, beside the set file. certset
// reads it too: 'check' tells a journal that a stopped certsvc left, and
// 'repair' empties it once the set directories follow the set file.
#ifndef TOOLS_COMMON_SERVICE_JOURNAL_H
#define TOOLS_COMMON_SERVICE_JOURNAL_H

#include <glib.h>

#include <string>

#include "cert_util.h"

inline std::string service_journal_path() {
  char *base = g_path_get_dirname(cert_util_get_cert_set_conf_full());
  char *path = g_build_filename(base, "certsvc.journal", nullptr);
  std::string out = path;
  g_free(path);
  g_free(base);
  return out;
}

#endif
