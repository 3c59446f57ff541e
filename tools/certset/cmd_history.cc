// history: the audit log read back, filtered, or its chain checked.
#include <glib.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audit_chain.h"
#include "audit_files.h"
#include "audit_line.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "rozeduzari.h"
#include "text_output.h"

namespace certset {

namespace {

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

// The path that the registry gives the set NAME now, quietly; nothing when
// the registry cannot be opened or has no such set.
std::optional<std::string> registered_path(const std::string &name) {
  std::optional<std::string> path;
  // The path is copied into a std::string before cert_set_destroy(), so the result does not rest
  // on memory of the registry. The destroy also runs after a failed init.
  if (cert_set_init(0) == 0)
    if (CertSet *set = cert_set_lookup(name.c_str()))
      if (const char *text = cert_set_get_path(set)) path = text;
  cert_set_destroy();
  return path;
}

// Compares whole arguments, not parts of them: "web" does not match an argument "web1". A record
// without args, or with args that are not a list of strings, holds no word.
bool holds_word(const audit::Record &record, const std::string &word) {
  const audit::Value *args = record.find("args");
  if (args == nullptr || args->type != audit::Value::Type::kStrings) return false;
  for (const std::string &arg : args->texts)
    if (arg == word) return true;
  return false;
}

// Each filter given can only rule a record out; what passes them all matches. With --set,
// run_history must have filled the paths beforehand, or records that name the path but not the set
// are lost.
bool matches(const audit::Record &record, const Filter &filter) {
  const std::optional<std::string> path = record.bytes("path");
  if (filter.set) {
    const std::optional<std::string> set = record.bytes("set");
    if (!(set && *set == *filter.set) && !(path && filter.paths.count(*path))) return false;
  } else if (!filter.paths.empty() && !(path && filter.paths.count(*path))) {
    return false;
  }
  if (filter.id) {
    const std::optional<std::string> id = record.bytes("id");
    // The id may stand in the record's own id field or be one of the words of a command's
    // arguments; either is enough.
    if (!(id && *id == *filter.id) && !holds_word(record, *filter.id)) return false;
  }
  // Both sides are optionals, so a record without a uid is unequal to the wanted one and drops
  // out.
  if (filter.uid && record.number("uid") != filter.uid) return false;
  if (filter.since_us || filter.until_us) {
    const std::string *text = record.text("time");
    const std::optional<gint64> time = text ? parse_time(*text) : std::nullopt;
    // Once a bound is given, a record whose time is absent or unreadable cannot be placed and is
    // left out.
    if (!time) return false;
    if (filter.since_us && *time < *filter.since_us) return false;
    // Both bounds are inclusive. A date alone means its first instant, so --until 2026-01-31
    // leaves out a record made at noon that day.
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
  std::string out = field(record, "time") + "  " + field(record, "source") + "  uid " +
                    field(record, "uid") + " pid " + field(record, "pid") + "  ";
  // The event chooses the rest of the line. One that is neither "command" nor "op" still gets its
  // name and result, so no record is dropped for its kind.
  const std::string event = field(record, "event");
  if (event == "command") {
    out += "command";
    if (const audit::Value *args = record.find("args"))
      for (const std::string &arg : args->texts) out += " " + printable(arg);
    out += ": " + field(record, "result") + " (status " + field(record, "status") + ")";
    if (record.text("error")) out += ": " + field(record, "error");
  } else if (event == "op") {
    out += field(record, "op") + "  " + field(record, "id") + "  " + field(record, "path") + "  " +
           field(record, "result");
    if (record.text("reason")) out += ": " + field(record, "reason");
  } else {
    out += event + "  " + field(record, "result");
    if (record.text("reason")) out += ": " + field(record, "reason");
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

}  // namespace

int run_history(const Invocation &invocation) {
  const std::string path = audit::settings_from_environment("certset").path;
  if (invocation.has("--verify")) {
    // A filter would suggest that just the chosen records are checked, so the first one found in
    // this order is refused.
    for (const char *option : {"--set", "--path", "--id", "--uid", "--since", "--until"})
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
    // Decimal digits only, from 0 to G_MAXUINT32; "-1", "12x" and an empty text are usage errors.
    if (!g_ascii_string_to_unsigned(uid->c_str(), 10, 0, G_MAXUINT32, &value, nullptr))
      return usage_error(invocation, "--uid needs a uid, not '" + *uid + "'");
    filter.uid = static_cast<long long>(value);
  }
  // Both options share one parser, and the conditional at the end picks the Filter member to
  // assign. An option that was not given leaves its bound unset.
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

  if (audit::existing_files(path).empty())
    return tool_failure(invocation, kCodeFailed, "no audit log at '" + path + "'"), kTrouble;
  std::vector<audit::Record> records;
  std::string error;
  // The first callback empties the list, so records gathered before it is called do not stay.
  // Lines that do not parse as a record are skipped here.
  if (!audit::read_log(
          path, [&] { records.clear(); }, [](const audit::LogFile &) {},
          [&](std::string_view line, bool) {
            if (auto record = audit::Record::parse(line)) records.push_back(std::move(*record));
          },
          &error))
    return tool_failure(invocation, kCodeFailed, error), kTrouble;
  // A set is known by the paths that its records name and by the path the
  // registry gives it now.
  if (filter.set) {
    // All records are searched for paths before any is matched. If the first record names just the
    // path "a/b" and a later one names both the set and "a/b", the first is listed too.
    for (const audit::Record &record : records)
      if (record.bytes("set") == filter.set)
        if (auto set_path = record.bytes("path")) filter.paths.insert(*set_path);
    if (auto set_path = registered_path(*filter.set)) filter.paths.insert(*set_path);
  }

  size_t found = 0;
  std::string out;
  // The JSON is begun in text mode as well, but only the form asked for is filled with records and
  // written.
  JsonWriter json;
  json.begin_object().key("log").string(path).key("records").begin_array();
  for (const audit::Record &record : records) {
    if (!matches(record, filter)) continue;
    ++found;
    if (invocation.json) {
      json.begin_object();
      for (const auto &[key, value] : record.values()) {
        json.key(key);
        // The type decides the writer's call, so a number in the log stays a number in the output
        // and a list stays a list.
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
    } else {
      out += text_line(record);
    }
  }
  json.end_array().end_object();
  write_out(invocation.json ? json.text() : out);
  // Finding nothing is not an error: the JSON still has its empty records list, and the status
  // says none.
  return found > 0 ? kFound : kNone;
}

}  // namespace certset
