#include "system_log.h"

#include <sys/uio.h>
#include <syslog.h>

#include <vector>

#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace audit {

namespace {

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
bool to_journal(const std::string &identifier, int priority, const std::string &message,
                const std::vector<std::string> &fields) {
  std::vector<std::string> texts = {"MESSAGE=" + message, "PRIORITY=" + std::to_string(priority),
                                    "SYSLOG_FACILITY=" + std::to_string(LOG_AUTHPRIV >> 3),
                                    "SYSLOG_IDENTIFIER=" + identifier};
  texts.insert(texts.end(), fields.begin(), fields.end());
  std::vector<iovec> parts;
  for (std::string &text : texts) parts.push_back({text.data(), text.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}
#endif

void send(const std::string &identifier, int priority, const std::string &message,
          const std::vector<std::string> &fields) {
#ifdef ROZEDUZARI_HAVE_LIBSYSTEMD
  if (to_journal(identifier, priority, message, fields)) return;
#else
  static_cast<void>(fields);
#endif
  to_syslog(identifier, priority, message);
}

}  // namespace

void send_to_system_log(const std::string &identifier, std::string_view line, long long seq,
                        const std::string &prev, const Entry &entry) {
  std::vector<std::string> fields = {"CERT_AUDIT_SEQ=" + std::to_string(seq),
                                     "CERT_AUDIT_PREV=" + prev};
  fields.insert(fields.end(), entry.journal_fields().begin(), entry.journal_fields().end());
  send(identifier, LOG_NOTICE, std::string(line), fields);
}

void warn_in_system_log(const std::string &identifier, const std::string &message) {
  send(identifier, LOG_WARNING, message, {});
}

}  // namespace audit
