// Captures every g_log message of a test with its domain and level, so that a
// test can assert the exact text of what the library logged.
#ifndef ROZEDUZARI_TESTS_LOG_CAPTURE_H
#define ROZEDUZARI_TESTS_LOG_CAPTURE_H

#include <glib.h>

#include <string>
#include <vector>

namespace testing_support {

struct LogEntry {
  std::string domain;  // "" for no domain
  bool has_domain;
  GLogLevelFlags level;
  std::string message;
};

// Installs itself as GLib's default log handler for its lifetime and makes only
// errors fatal; restores both when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  const std::vector<LogEntry> &entries() const { return entries_; }
  // Messages only, in order.
  std::vector<std::string> messages() const;
  // True when exactly these warnings with no domain were logged, in order.
  bool warnings_are(const std::vector<std::string> &expected) const;
  void clear() { entries_.clear(); }

 private:
  static void handle(const gchar *domain, GLogLevelFlags level, const gchar *message,
                     gpointer self);
  std::vector<LogEntry> entries_;
  GLogFunc previous_handler_;
  gpointer previous_data_;
  GLogLevelFlags previous_fatal_;
};

}  // namespace testing_support

#endif
