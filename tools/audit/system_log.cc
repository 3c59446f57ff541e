#include "system_log.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "text_output.h"

#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
// The journal's own CODE_FILE, CODE_LINE and CODE_FUNC would name this file
// as the build saw it: a path of the build machine, of no use to a reader.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif

namespace audit {

namespace {

constexpr char kFieldPrefix[] = "CERT_AUDIT_";

// One id per kind of record, so that a journal reader selects a kind with
// MESSAGE_ID= alone. Never change one: readers match on them.
struct Kind {
  const char *event;
  const char *id;
};
constexpr Kind kKinds[] = {
    {"command", "bf6c5807e7bb430fa44034dfc6b4bc6b"},
    {"op", "02b818dd754240bdb9c732cdeda2ec15"},
    {"request", "8dd6bddea3f845eab577978711b7d13c"},
    {"recovery", "f925042abb21435088f8c9574a4fb87f"},
    {"moved-aside", "13ede066fe0c4f1fb1f83191bf8a64a4"},
    {"gap", "ee27d2be30f945f795c630cdc0ac2051"},
    {"head", "d968c7ae40f64d9b9946cd641de19fed"},
    {"hook", "3c48a9f74f77484ba51048a899829541"},
};
constexpr char kOtherRecordId[] = "276e14f672a842e2b8d52a1981f7feaa";
constexpr char kWarningId[] = "c7adb5cdf4824dc0b7e8dd25f26c9839";

// The record's field key (lower case, as the file has it) and value from a
// journal field "CERT_AUDIT_KEY=value".
bool split_field(const std::string &field, std::string *key, std::string *value) {
  const size_t equals = field.find('=');
  const size_t prefix = sizeof kFieldPrefix - 1;
  if (equals == std::string::npos || field.compare(0, prefix, kFieldPrefix) != 0) return false;
  key->clear();
  for (size_t i = prefix; i < equals; ++i) *key += g_ascii_tolower(field[i]);
  *value = field.substr(equals + 1);
  return true;
}

// "SOURCE EVENT: key=value, ... (uid U, pid P)": the fields in their order,
// without the encoded twins (the bytes are beside them in the fields), each
// value printable on one line.
std::string sentence(const Entry &entry) {
  std::string source, event, uid, pid, rest;
  for (const std::string &field : entry.journal_fields()) {
    std::string key, value;
    if (!split_field(field, &key, &value)) continue;
    if (key == "source") {
      source = value;
    } else if (key == "event") {
      event = value;
    } else if (key == "uid") {
      uid = value;
    } else if (key == "pid") {
      pid = value;
    } else if (!g_str_has_suffix(key.c_str(), "_encoded")) {
      rest += (rest.empty() ? "" : ", ") + key + "=" + certset::printable(value);
    }
  }
  std::string text = source.empty() ? "audit" : source;
  if (!event.empty()) text += " " + event;
  if (!rest.empty()) text += ": " + rest;
  if (!uid.empty() || !pid.empty()) {
    text += " (";
    if (!uid.empty()) text += "uid " + uid;
    if (!pid.empty()) text += std::string(uid.empty() ? "" : ", ") + "pid " + pid;
    text += ")";
  }
  return text;
}

std::string event_of(const Entry &entry) {
  for (const std::string &field : entry.journal_fields()) {
    std::string key, value;
    if (split_field(field, &key, &value) && key == "event") return value;
  }
  return "";
}

void to_syslog(const std::string &identifier, int priority, const std::string &message) {
  // The identifier must outlive every later syslog() call.
  static std::string opened;
  if (opened != identifier) {
    opened = identifier;
    openlog(opened.c_str(), LOG_PID, LOG_AUTHPRIV);
  }
  syslog(LOG_AUTHPRIV | priority, "%s", message.c_str());
}

#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
// Where the journal takes messages. sd_journal_sendv() gives success when
// it is missing (it drops the message without a word), so it is looked for
// first.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// Without the journal the records go to syslog. Where the system runs
// systemd, a journal was to be had and its absence is news: one warning per
// process, on standard error and in syslog. Elsewhere (a container, another
// init) syslog is the system log and nothing is said.
bool journal_reachable(const std::string &identifier) {
  struct stat st;
  const bool found = stat(kJournalSocket, &st) == 0;
  if (found && S_ISSOCK(st.st_mode)) return true;
  const int error = errno;
  static bool warned = false;
  if (!warned && sd_booted() > 0) {
    warned = true;
    const std::string warning =
        "the system journal cannot be reached (" + std::string(kJournalSocket) + ": " +
        (found ? "not a socket" : strerror(error)) + "); audit records go to syslog";
    fprintf(stderr, "%s: warning: %s\n", identifier.c_str(), warning.c_str());
    to_syslog(identifier, LOG_WARNING, warning);
  }
  return false;
}

bool to_journal(const std::string &identifier, int priority, std::vector<std::string> fields) {
  fields.push_back("PRIORITY=" + std::to_string(priority));
  fields.push_back("SYSLOG_FACILITY=" + std::to_string(LOG_AUTHPRIV >> 3));
  fields.push_back("SYSLOG_IDENTIFIER=" + identifier);
  std::vector<iovec> parts;
  for (std::string &text : fields) parts.push_back({text.data(), text.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}
#endif

// fields start with MESSAGE=; syslog gets text. A journal that turns
// away a message sends it on to syslog.
void send(SystemLogTarget target, const std::string &identifier, int priority,
          std::vector<std::string> fields, const std::string &text) {
  switch (target) {
    case SystemLogTarget::kNone:
      return;
    case SystemLogTarget::kJournal:
#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
      if (to_journal(identifier, priority, std::move(fields))) return;
#endif
      break;
    case SystemLogTarget::kSyslog:
      break;
  }
  static_cast<void>(fields);
  to_syslog(identifier, priority, text);
}

}  // namespace

SystemLogTarget system_log_target(const std::string &identifier) {
#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
  if (journal_reachable(identifier)) return SystemLogTarget::kJournal;
#else
  static_cast<void>(identifier);
#endif
  struct stat st;
  return stat(_PATH_LOG, &st) == 0 ? SystemLogTarget::kSyslog : SystemLogTarget::kNone;
}

std::string message_id(std::string_view event) {
  if (event.empty()) return kWarningId;
  for (const Kind &kind : kKinds)
    if (event == kind.event) return kind.id;
  return kOtherRecordId;
}

std::vector<std::string> journal_record(long long seq, const std::string &prev,
                                        const Entry &entry) {
  std::vector<std::string> fields = {"MESSAGE=" + sentence(entry),
                                     "MESSAGE_ID=" + message_id(event_of(entry))};
  fields.insert(fields.end(), entry.journal_fields().begin(), entry.journal_fields().end());
  fields.push_back(std::string(kFieldPrefix) + "SEQ=" + std::to_string(seq));
  fields.push_back(std::string(kFieldPrefix) + "PREV=" + prev);
  return fields;
}

void send_to_system_log(SystemLogTarget target, const std::string &identifier,
                        std::string_view line, long long seq, const std::string &prev,
                        const Entry &entry) {
  if (target == SystemLogTarget::kNone) return;
  std::vector<std::string> fields = journal_record(seq, prev, entry);
  // syslog carries no fields: the sentence, then the record itself, so that
  // a collector loses nothing.
  const std::string text =
      fields[0].substr(sizeof "MESSAGE=" - 1) + "; record " + std::string(line);
  send(target, identifier, LOG_NOTICE, std::move(fields), text);
}

void warn_in_system_log(const std::string &identifier, const std::string &message) {
  send(system_log_target(identifier), identifier, LOG_WARNING,
       {"MESSAGE=" + message, "MESSAGE_ID=" + message_id("")}, message);
}

}  // namespace audit
