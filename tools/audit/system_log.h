// Each record also goes to the system log, so that a fleet collects it with
// the tools it already runs: to the journal with its fields where libsystemd
// is there, else to syslog; either way with the facility LOG_AUTHPRIV.
#ifndef AUDIT_SYSTEM_LOG_H
#define AUDIT_SYSTEM_LOG_H

#include <string>
#include <string_view>

#include "audit_entry.h"

namespace audit {

// line is the whole record as the file holds it; entry gives its fields.
void send_to_system_log(const std::string &identifier, std::string_view line, long long seq,
                        const std::string &prev, const Entry &entry);
// A record that did not reach the file, at warning level.
void warn_in_system_log(const std::string &identifier, const std::string &message);

}  // namespace audit

#endif
