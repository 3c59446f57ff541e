#include "change_log.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <string_view>
#include <unordered_map>

#include "audit_files.h"
#include "audit_line.h"
#include "descriptor.h"
#include "keyfile_codec.h"

namespace hooks {

namespace {

// Every record begins with its seq, as the log writes it: a cheap look at
// that is enough to pass over the records outside the span unparsed.
std::optional<long long> leading_seq(std::string_view line) {
  constexpr std::string_view kLead = "{\"seq\":";
  if (line.substr(0, kLead.size()) != kLead) return std::nullopt;
  long long seq = 0;
  size_t i = kLead.size();
  if (i >= line.size() || !g_ascii_isdigit(line[i])) return std::nullopt;
  for (; i < line.size() && g_ascii_isdigit(line[i]); ++i) {
    if (seq > (G_MAXINT64 - 9) / 10) return std::nullopt;
    seq = seq * 10 + (line[i] - '0');
  }
  return seq;
}

bool is(const audit::Record &record, const char *key, std::string_view value) {
  const std::string *text = record.text(key);
  return text != nullptr && *text == value;
}

std::optional<Change> change_of(const audit::Record &record, long long seq,
                                const RecordSource &from) {
  if (!is(record, "source", from.source) || !is(record, "event", "op") ||
      !is(record, "result", "applied"))
    return std::nullopt;
  if (from.pid && record.number("pid") != *from.pid) return std::nullopt;
  // certsvc's records carry the request's verdict: an op of a request that
  // ended undone was taken back.
  if (record.text("verdict") != nullptr && !is(record, "verdict", "applied")) return std::nullopt;
  const bool added = is(record, "op", "enable");
  if (!added && !is(record, "op", "disable")) return std::nullopt;
  std::optional<std::string> id = record.bytes("id");
  std::optional<std::string> path = record.bytes("path");
  if (!id || !path) return std::nullopt;
  Change change;
  change.id = std::move(*id);
  change.path = std::move(*path);
  change.added = added;
  change.seq = seq;
  return change;
}

// Calls back with each line of file from the last to the first (without its
// newline) until each returns false: a change is at the end of the log, so
// its reader reads only the end of a file that may be megabytes long. false
// when the file cannot be read.
bool read_lines_backward(const std::string &file,
                         const std::function<bool(std::string_view line)> &each,
                         std::string *error) {
  constexpr size_t kBlock = 64 * 1024;
  host::Fd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    *error = file + ": " + g_strerror(errno);
    return false;
  }
  off_t start = st.st_size;
  // The bytes from start to the end of the line being put together.
  std::string pending;
  while (start > 0) {
    const size_t length = static_cast<size_t>(std::min<off_t>(start, kBlock));
    start -= static_cast<off_t>(length);
    std::string block(length, '\0');
    size_t done = 0;
    while (done < length) {
      const ssize_t n =
          pread(fd.get(), &block[done], length - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = file + ": " + (n < 0 ? g_strerror(errno) : "cut short while read");
        return false;
      }
      done += static_cast<size_t>(n);
    }
    pending.insert(0, block);
    size_t end = pending.size();
    for (size_t newline = pending.rfind('\n', end == 0 ? 0 : end - 1); newline != std::string::npos;
         newline = pending.rfind('\n', end - 1)) {
      if (newline + 1 < end &&
          !each(std::string_view(pending).substr(newline + 1, end - newline - 1)))
        return true;
      end = newline;
      if (end == 0) break;
    }
    pending.resize(end);
  }
  if (!pending.empty()) each(pending);
  return true;
}

}  // namespace

bool changes_in_log(const std::string &log_path, long long first, long long last,
                    const RecordSource &from, std::vector<Change> *changes, std::string *error) {
  if (first > last) return true;
  const std::vector<audit::LogFile> files = audit::existing_files(log_path);
  // Newest first, each file's changes last first; reversed at the end.
  std::vector<Change> found;
  bool reached_first = false;
  for (auto file = files.rbegin(); file != files.rend() && !reached_first; ++file) {
    const bool read = read_lines_backward(
        file->name,
        [&](std::string_view line) {
          const std::optional<long long> seq = leading_seq(line);
          if (!seq) return true;
          if (*seq < first) {
            reached_first = true;
            return false;
          }
          if (*seq > last) return true;
          if (auto record = audit::Record::parse(line))
            if (auto change = change_of(*record, *seq, from)) found.push_back(std::move(*change));
          reached_first = *seq == first;
          return !reached_first;
        },
        error);
    // A file rotated away between the listing and the read is the next
    // one's content under a new name: it is read there.
    if (!read && g_file_test(file->name.c_str(), G_FILE_TEST_EXISTS)) return false;
  }
  for (auto change = found.rbegin(); change != found.rend(); ++change)
    changes->push_back(std::move(*change));
  return true;
}

long long last_seq_in_log(const std::string &log_path) {
  // Right after a rotation the current file is empty and the newest
  // rotated one ends the log.
  for (const std::string &name : {log_path, audit::rotated_name(log_path, 1)}) {
    long long seq = 0;
    std::string error;
    read_lines_backward(
        name,
        [&seq](std::string_view line) {
          if (auto found = leading_seq(line)) seq = *found;
          return seq == 0;
        },
        &error);
    if (seq > 0) return seq;
  }
  return 0;
}

void name_sets(const std::string &set_file, std::vector<Change> *changes) {
  if (changes->empty()) return;
  GKeyFile *file = g_key_file_new();
  if (!g_key_file_load_from_file(file, set_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(file);
    return;
  }
  std::unordered_map<std::string, std::string> name_of_path;
  gchar **groups = g_key_file_get_groups(file, nullptr);
  for (gchar **group = groups; *group != nullptr; ++group) {
    gchar *path = g_key_file_get_value(file, *group, "path", nullptr);
    gchar *name = keyfile_decode(*group);
    if (path != nullptr && name != nullptr) name_of_path.emplace(path, name);
    g_free(name);
    g_free(path);
  }
  g_strfreev(groups);
  g_key_file_free(file);
  for (Change &change : *changes) {
    auto it = name_of_path.find(change.path);
    if (it != name_of_path.end()) change.set = it->second;
  }
}

}  // namespace hooks
