// certsvc's command line: one table of options, read by the parser, by
// --help and by the man page generator alike.
#ifndef ROZEDUZARI_CERTSVC_OPTIONS_H
#define ROZEDUZARI_CERTSVC_OPTIONS_H

#include <glib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "defaults.h"
#include "service.h"

namespace certsvc {

struct Options {
  std::string socket_path;
  mode_t socket_mode = kDefaults.socket_mode;
  gid_t socket_gid = static_cast<gid_t>(-1);
  bool foreground = false;
  bool version = false;
  bool audit_log = true;
  bool journal = true;
  ServiceConfig service;
};

// The option values as GLib parses them, before they are checked.
struct RawOptions {
  char *socket_path = nullptr;
  char *socket_group = nullptr;
  char *socket_mode = nullptr;
  char **allow_uids = nullptr;
  gboolean foreground = FALSE;
  gboolean verbose = FALSE;
  gboolean version = FALSE;
  int timeout_ms = kDefaults.client_timeout_ms;
  int max_clients = static_cast<int>(kDefaults.max_clients);
  int reserved_clients = -1;  // -1: kDefaults.reserved_clients(max_clients)
  int max_clients_per_uid = static_cast<int>(kDefaults.max_clients_per_uid);
  gint64 max_incomplete_bytes = static_cast<gint64>(kDefaults.max_incomplete_bytes());
  gint64 max_incomplete_bytes_per_uid =
      static_cast<gint64>(kDefaults.max_incomplete_bytes_per_uid());
  int accepts_per_turn = static_cast<int>(kDefaults.accepts_per_turn);
  int max_ops = static_cast<int>(kDefaults.max_ops);
  int max_ops_per_uid_minute = static_cast<int>(kDefaults.max_ops_per_uid_minute);
  int hook_timeout_ms = kDefaults.hook_timeout_ms;
  char *audit_failure = nullptr;
  gboolean no_audit_log = FALSE;
  gboolean no_journal = FALSE;
  RawOptions() = default;
  RawOptions(const RawOptions &) = delete;
  RawOptions &operator=(const RawOptions &) = delete;
  ~RawOptions();
};

// The table, its entries pointing into raw; ends with a null entry.
std::vector<GOptionEntry> option_table(RawOptions *raw);

// One section of the man page beyond the options: a title and paragraphs
// separated by blank lines.
struct ManSection {
  const char *title;
  const char *text;
};
extern const char kSynopsis[];
extern const char kDescription[];
const std::vector<ManSection> &man_sections();

// false with a message on stderr for a bad command line.
bool parse_options(int argc, char **argv, Options *options);

}  // namespace certsvc

#endif
