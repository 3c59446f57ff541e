// history: the audit log read back, filtered, or its chain checked.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit_chain.h"
#include "audit_files.h"
#include "audit_line.h"
#include "audit_reader.h"
#include "audit_schema.h"
#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "rozeduzari.h"
#include "text_output.h"

namespace certset {

namespace {

namespace key = audit::key;

// As grep and diff answer: 0 records found (or an intact chain), 1 none (or
// a chain that was changed), 2 trouble (no log, a file that cannot be read).
constexpr int kFound = 0;
constexpr int kNone = 1;
constexpr int kTrouble = 2;

// A member left unset does not restrict anything, and the members that are set must all hold. The
// exception is set and paths, which work as alternatives: a record passes by its set name or by
// one of the paths.
struct Filter {
  std::optional<std::string> set;
  std::set<std::string> paths;  // of the set, when --set; of --path
  std::optional<std::string> id;
  std::optional<long long> uid;
  std::optional<gint64> since_us;
  std::optional<gint64> until_us;
};

// RFC 3339, or a date alone (its midnight, UTC); a time without a zone is
// UTC, as the log's times are.
std::optional<gint64> parse_time(const std::string &text) {
  GTimeZone *utc = g_time_zone_new_utc();
  std::string full = text;
  // Ten characters are taken for a date alone: "2026-01-31" becomes "2026-01-31T00:00:00". Text of
  // another length goes to GLib unchanged.
  if (text.size() == 10) full += "T00:00:00";
  // The zone given here applies just to text that names none; an offset or Z in the text wins.
  // Text that does not parse gives null, and so nullopt to the caller.
  GDateTime *time = g_date_time_new_from_iso8601(full.c_str(), utc);
  g_time_zone_unref(utc);
  if (time == nullptr) return std::nullopt;
  // The first term is whole seconds turned into microseconds, so the fraction has to be added
  // separately.
  const gint64 us = g_date_time_to_unix(time) * G_USEC_PER_SEC + g_date_time_get_microsecond(time);
  g_date_time_unref(time);
  return us;
}

// The path that the set file gives the set NAME now, quietly; nothing when
// it cannot be read or has no such set. Read without the registry's lock,
// which a writer may hold for long: the set file is only ever replaced
// whole (a rename), so any one read of it is a whole file. Opened as the
// log's files are, so that a FIFO in its place does not hang the reader.
std::optional<std::string> registered_path(const std::string &name) {
  int fd = -1;
  struct stat st;
  if (audit::open_regular(cert_util_get_cert_set_conf_full(), O_RDONLY, 0, &fd, &st) !=
      audit::Opened::kFile)
    return std::nullopt;
  GError *error = nullptr;
  GIOChannel *channel = g_io_channel_unix_new(fd);
  g_io_channel_set_close_on_unref(channel, TRUE);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  gchar *text = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_to_end(channel, &text, &length, &error);
  g_io_channel_unref(channel);
  g_clear_error(&error);
  std::optional<std::string> path;
  if (status == G_IO_STATUS_NORMAL) {
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_data(file, text, length, G_KEY_FILE_NONE, nullptr))
      if (gchar *value = g_key_file_get_string(file, name.c_str(), "path", nullptr)) {
        if (*value != '\0') path = value;
        g_free(value);
      }
    g_key_file_free(file);
  }
  g_free(text);
  return path;
}

bool holds_word(const audit::Record &record, const std::string &word) {
  const audit::Value *args = record.find(key::kArgs);
  if (args == nullptr || args->type != audit::Value::Type::kStrings) return false;
  for (const std::string &arg : args->texts)
    if (arg == word) return true;
  return false;
}

bool matches(const audit::Record &record, const Filter &filter) {
  const std::optional<std::string> path = record.bytes(key::kPath);
  if (filter.set) {
    const std::optional<std::string> set = record.bytes(key::kSet);
    if (!(set && *set == *filter.set) && !(path && filter.paths.count(*path))) return false;
  } else if (!filter.paths.empty() && !(path && filter.paths.count(*path))) {
    return false;
  }
  if (filter.id) {
    const std::optional<std::string> id = record.bytes(key::kId);
    if (!(id && *id == *filter.id) && !holds_word(record, *filter.id)) return false;
  }
  if (filter.uid && record.number(key::kUid) != filter.uid) return false;
  if (filter.since_us || filter.until_us) {
    const std::string *text = record.text(key::kTime);
    const std::optional<gint64> time = text ? parse_time(*text) : std::nullopt;
    if (!time) return false;
    if (filter.since_us && *time < *filter.since_us) return false;
    if (filter.until_us && *time > *filter.until_us) return false;
  }
  return true;
}

// Text is tried before numbers, and "-" stands for a key that yields neither, so that each column
// of a line is filled.
std::string field(const audit::Record &record, const char *key) {
  if (const std::optional<std::string> bytes = record.bytes(key)) return printable(*bytes);
  if (const std::optional<long long> number = record.number(key)) return std::to_string(*number);
  return "-";
}

// One line a record: when, who, then what.
std::string text_line(const audit::Record &record) {
  std::string out = field(record, key::kTime) + "  " + field(record, key::kSource) + "  uid " +
                    field(record, key::kUid) + " pid " + field(record, key::kPid) + "  ";
  const std::string event = field(record, key::kEvent);
  if (event == audit::event::kCommand) {
    out += "command";
    if (const audit::Value *args = record.find(key::kArgs))
      for (const std::string &arg : args->texts) out += " " + printable(arg);
    out += ": " + field(record, key::kResult) + " (status " + field(record, key::kStatus) + ")";
    if (record.text(key::kError)) out += ": " + field(record, key::kError);
  } else if (event == audit::event::kOp) {
    out += field(record, key::kOp) + "  " + field(record, key::kId) + "  " +
           field(record, key::kPath) + "  " + field(record, key::kResult);
    if (record.text(key::kReason)) out += ": " + field(record, key::kReason);
  } else {
    out += event + "  " + field(record, key::kResult);
    if (record.text(key::kReason)) out += ": " + field(record, key::kReason);
  }
  return out + "\n";
}

const char *kind_name(audit::Finding::Kind kind) {
  switch (kind) {
    case audit::Finding::Kind::kEdited:
      return "edited";
    case audit::Finding::Kind::kDeleted:
      return "deleted";
    case audit::Finding::Kind::kInserted:
      return "inserted";
    case audit::Finding::Kind::kReordered:
      return "reordered";
    case audit::Finding::Kind::kForeign:
      return "foreign";
    case audit::Finding::Kind::kCut:
      return "cut";
  }
  return "";
}

// Returns this command's own statuses. In the failure returns the comma operator runs
// tool_failure() for its report, drops its value and returns kTrouble, which keeps trouble apart
// from kNone, a changed chain.
int verify(const Invocation &invocation, const std::string &path) {
  if (audit::existing_files(path).empty())
    return tool_failure(invocation, kCodeFailed, "no audit log at '" + path + "'"), kTrouble;
  audit::Verdict verdict;
  std::string error;
  if (!audit::verify_log(path, &verdict, &error))
    return tool_failure(invocation, kCodeFailed, error), kTrouble;

  if (invocation.json) {
    JsonWriter json;
    json.begin_object()
        .key("log")
        .string(path)
        .key("intact")
        .boolean(verdict.intact())
        .key("records")
        .number(static_cast<long long>(verdict.records))
        .key("first_seq")
        .number(verdict.first_seq)
        .key("last_seq")
        .number(verdict.last_seq)
        .key("starts_after_rotation")
        .boolean(verdict.starts_after_rotation)
        .key("findings")
        .begin_array();
    for (const audit::Finding &finding : verdict.findings)
      json.begin_object()
          .key("kind")
          .string(kind_name(finding.kind))
          .key("file")
          .string(finding.file)
          .key("line")
          .number(static_cast<long long>(finding.line))
          .key("tampered")
          .boolean(finding.tampered())
          .key("message")
          .string(finding.message)
          .end_object();
    json.end_array().end_object();
    write_out(json.text());
  } else {
    std::string out;
    for (const audit::Finding &finding : verdict.findings)
      out += printable(finding.file) + ":" + std::to_string(finding.line) + ": " + finding.message +
             "\n";
    if (verdict.intact()) {
      out += "intact: " + std::to_string(verdict.records) + " records";
      // An intact log may hold no records, and then there is no range to name. Otherwise the line
      // reads like "intact: 12 records, seq 5 to 16", with the note on rotation after it when the
      // start of the chain is gone.
      if (verdict.records > 0)
        out += ", seq " + std::to_string(verdict.first_seq) + " to " +
               std::to_string(verdict.last_seq);
      if (verdict.starts_after_rotation) out += " (the records before were rotated away)";
      out += "\n";
    } else {
      out +=
          "changed: the chain breaks at the line named above; the lines after it are not "
          "vouched for\n";
    }
    write_out(out);
  }
  return verdict.intact() ? kFound : kNone;
}

// Every field of the record, keys in order.
void json_record(JsonWriter &json, const audit::Record &record) {
  json.begin_object();
  for (const auto &[name, value] : record.values()) {
    json.key(name);
    switch (value.type) {
      case audit::Value::Type::kString:
        json.string(value.text);
        break;
      case audit::Value::Type::kInteger:
        json.number(value.number);
        break;
      case audit::Value::Type::kStrings:
        json.strings(value.texts);
        break;
    }
  }
  json.end_object();
}

// How often --follow looks for new records: a poll, which sees a rotation
// and a file made after the start the same way, and holds nothing a writer
// waits for.
constexpr guint kFollowIntervalMs = 200;

// The matching records there are, then each new one as it is appended,
// until SIGINT or SIGTERM: exit status 0. With --json, one object a line.
int follow(const Invocation &invocation, const std::string &path, const Filter &filter) {
  audit::Follower follower(path);
  int status = kFound;
  auto print_new = [&]() {
    std::string out;
    std::string error;
    const bool read = follower.read_new(
        [&](const audit::Record &record, std::string_view) {
          if (!matches(record, filter)) return;
          if (invocation.json) {
            JsonWriter json;
            json_record(json, record);
            out += json.text();
          } else {
            out += text_line(record);
          }
        },
        &error);
    if (!out.empty()) {
      write_out(out);
      std::fflush(stdout);
    }
    if (!read) {
      tool_failure(invocation, kCodeFailed, error);
      status = kTrouble;
    }
    return read;
  };
  if (!print_new()) return status;
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, quit, loop);
  const guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
  struct Poll {
    decltype(print_new) *print;
    GMainLoop *loop;
  } poll{&print_new, loop};
  const guint timer = g_timeout_add(
      kFollowIntervalMs,
      [](gpointer data) -> gboolean {
        Poll *poll = static_cast<Poll *>(data);
        if ((*poll->print)()) return G_SOURCE_CONTINUE;
        g_main_loop_quit(poll->loop);
        return G_SOURCE_REMOVE;
      },
      &poll);
  g_main_loop_run(loop);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (status != kTrouble) g_source_remove(timer);
  g_main_loop_unref(loop);
  return status;
}

}  // namespace

int run_history(const Invocation &invocation) {
  const std::string path = audit::settings_from_environment("certset").path;
  if (invocation.has("--verify")) {
    for (const char *option :
         {"--set", "--path", "--id", "--uid", "--since", "--until", "--follow"})
      if (invocation.has(option))
        return usage_error(invocation, std::string("--verify checks the whole log; ") + option +
                                           " does not go with it");
    return verify(invocation, path);
  }

  Filter filter;
  if (invocation.has("--set") && invocation.has("--path"))
    return usage_error(invocation, "--set and --path exclude each other");
  if (const std::string *name = invocation.value("--set")) filter.set = *name;
  if (const std::string *set_path = invocation.value("--path")) filter.paths.insert(*set_path);
  if (const std::string *id = invocation.value("--id")) filter.id = *id;
  if (const std::string *uid = invocation.value("--uid")) {
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(uid->c_str(), 10, 0, G_MAXUINT32, &value, nullptr))
      return usage_error(invocation, "--uid needs a uid, not '" + *uid + "'");
    filter.uid = static_cast<long long>(value);
  }
  for (const char *option : {"--since", "--until"}) {
    const std::string *text = invocation.value(option);
    if (text == nullptr) continue;
    const std::optional<gint64> time = parse_time(*text);
    if (!time)
      return usage_error(invocation, std::string(option) +
                                         " needs a time as 2026-01-31T12:00:00Z or a date, not '" +
                                         *text + "'");
    (std::string_view(option) == "--since" ? filter.since_us : filter.until_us) = time;
  }

  if (audit::existing_files(path).empty() && !invocation.has("--follow"))
    return tool_failure(invocation, kCodeFailed, "no audit log at '" + path + "'"), kTrouble;
  // A set is known by the paths that its records name and by the path the
  // set file gives it now. Its ops may come before the record that names
  // the set (certset's own come first), so its paths are gathered first,
  // from the lines that name a set, and the records filtered in a second
  // pass; neither keeps a record.
  std::string error;
  if (filter.set) {
    if (auto set_path = registered_path(*filter.set)) filter.paths.insert(*set_path);
    const std::string named = std::string("\"") + audit::key::kSet + "\":";
    if (!audit::read_log(
            path, [] {}, [](const audit::LogFile &) {},
            [&](std::string_view line, bool) {
              if (line.find(named) == std::string_view::npos) return;
              if (auto record = audit::Record::parse(line))
                if (record->bytes(key::kSet) == filter.set)
                  if (auto set_path = record->bytes(key::kPath)) filter.paths.insert(*set_path);
            },
            &error))
      return tool_failure(invocation, kCodeFailed, error), kTrouble;
  }
  if (invocation.has("--follow")) return follow(invocation, path, filter);

  size_t found = 0;
  std::string out;
  JsonWriter json;
  if (!audit::read_log(
          path,
          [&] {
            // A rotation came in between: read again from the start.
            found = 0;
            out.clear();
            json = JsonWriter();
            json.begin_object().key("log").string(path).key("records").begin_array();
          },
          [](const audit::LogFile &) {},
          [&](std::string_view line, bool) {
            const std::optional<audit::Record> record = audit::Record::parse(line);
            if (!record || !matches(*record, filter)) return;
            ++found;
            if (invocation.json)
              json_record(json, *record);
            else
              out += text_line(*record);
          },
          &error))
    return tool_failure(invocation, kCodeFailed, error), kTrouble;
  json.end_array().end_object();
  write_out(invocation.json ? json.text() : out);
  return found > 0 ? kFound : kNone;
}

}  // namespace certset
