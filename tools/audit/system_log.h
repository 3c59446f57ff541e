// Each record also goes to the system log, so that a fleet collects it with
// the tools it already runs: to the journal with its fields where libsystemd
// is there and the journal can be reached, else to syslog; either way with
// the facility LOG_AUTHPRIV.
#ifndef AUDIT_SYSTEM_LOG_H
#define AUDIT_SYSTEM_LOG_H

#include <string>
#include <string_view>
#include <vector>

#include "audit_entry.h"

namespace audit {

// Where records go now: the journal, syslog, or nowhere (neither the
// journal's socket nor syslog's is there, where syslog() would drop each
// record after a failed connect of its own). Looked up once per append, not
// per record: a request of many operations appends its records at once.
enum class SystemLogTarget { kJournal, kSyslog, kNone };
SystemLogTarget system_log_target(const std::string &identifier);

// line is the whole record as the file holds it; entry gives its fields.
void send_to_system_log(SystemLogTarget target, const std::string &identifier,
                        std::string_view line, long long seq, const std::string &prev,
                        const Entry &entry);
// A record that did not reach the file, at warning level.
void warn_in_system_log(const std::string &identifier, const std::string &message);

// The journal's fields of a record: MESSAGE, a sentence for people
// ("certset command: command=set, set=web, result=done (uid 0, pid 7)"),
// MESSAGE_ID, one per kind of record (its event), then the record's own
// fields, CERT_AUDIT_SEQ and CERT_AUDIT_PREV. No field names a place in
// the source.
std::vector<std::string> journal_record(long long seq, const std::string &prev, const Entry &entry);
// The MESSAGE_ID of a record whose event is event (one id for the events
// that no table row names), and of a warning ("" as event).
std::string message_id(std::string_view event);

}  // namespace audit

#endif
