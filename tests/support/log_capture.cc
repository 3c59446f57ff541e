/*
 * Collects GLib log messages in entries_ while the object lives, for comparison by the tests.
 * Captures must be destroyed in reverse order of creation, since each puts back the handler it
 * found.
 */
#include "log_capture.h"

namespace testing_support {

LogCapture::LogCapture() {
  // The call returns the old mask. Without this, a setting such as G_DEBUG=fatal-warnings would
  // abort the test on an expected warning.
  previous_fatal_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR));
  previous_handler_ = g_log_set_default_handler(&LogCapture::handle, this);
  previous_data_ = nullptr;
}

LogCapture::~LogCapture() {
  g_log_set_default_handler(previous_handler_, previous_data_);
  g_log_set_always_fatal(previous_fatal_);
}

void LogCapture::handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                        gpointer self) {
  // The mask strips GLib's fatal and recursion flags, so level compares equal to a plain
  // G_LOG_LEVEL_WARNING.
  static_cast<LogCapture *>(self)->entries_.push_back(
      {domain ? domain : "", domain != nullptr,
       static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto &e : entries_) out.push_back(e.message);
  return out;
}

bool LogCapture::warnings_are(const std::vector<std::string> &expected) const {
  if (entries_.size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const LogEntry &e = entries_[i];
    if (e.has_domain || e.level != G_LOG_LEVEL_WARNING || e.message != expected[i]) return false;
  }
  return true;
}

}  // namespace testing_support
