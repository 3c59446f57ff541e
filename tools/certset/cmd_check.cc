// check: every set against the entries of its directory, the directories
// that no set needs, the directories on the way to sets that a set owner
// could rename, the temp files that killed saves left, and the client event
// sets that lack a CA of the properties file.
#include <glib.h>

#include <set>

#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "keyfile_codec.h"
#include "registry_session.h"
#include "set_check.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

// The command that adds id to every client event set, as a shell takes it.
std::string add_ca_hint(const std::string &id) {
  return "'" + command_with_id("add-ca", id) + "' adds " + printable(id) +
         " to every client event set";
}

// The state of the directory comes first: a missing directory or a bad path is named as such
// whatever the set's lists hold. differs() decides only once the directory was read.
const char *state_name(const SetCheck &check) {
  switch (check.state) {
    case DirectoryListing::State::kMissing:
      return "no_directory";
    case DirectoryListing::State::kBadPath:
      return "bad_path";
    case DirectoryListing::State::kRead:
      break;
  }
  return check.differs() ? "differs" : "ok";
}

std::string mode_text(mode_t mode) {
  char text[8];
  // At least four octal digits: 0755 stays 0755 and 02775 gives 2775. Should the file type bits
  // still be in the mode, as in 040755, the five digits fit too; g_snprintf does not write past
  // the buffer.
  g_snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Why a set owner could rename or replace the directory.
std::string unsafe_text(const UnsafeDirectory &unsafe) {
  // An owner other than root and the wsd uid is reported ahead of the mode, since owning a
  // directory is enough to change it, whatever its mode says at the moment.
  const bool foreign = unsafe.uid != cert_util_uid_root() && unsafe.uid != cert_util_uid_wsd();
  if (foreign)
    return "owned by uid " + std::to_string(unsafe.uid) + " (mode " + mode_text(unsafe.mode) + ")";
  // Reached by elimination: the mode bits are not tested here, so the wording relies on what
  // check_registry puts in the list.
  return "writable by group or others (mode " + mode_text(unsafe.mode) + ")";
}

// Builds the report as one object and writes it once at the end. Sets without differences are
// listed too, unlike in the table of print_text, and arrays with nothing in them are still
// written, so a reader finds the same keys whatever the result.
void print_json(const RegistryCheck &result) {
  JsonWriter json;
  json.begin_object().key("ok").boolean(result.ok()).key("sets").begin_array();
  for (const SetCheck &check : result.sets) {
    json.begin_object()
        .id("name", check.view.name)
        .key("path")
        .string(check.view.path)
        .key("directory")
        .string(check.directory)
        .key("state")
        .string(state_name(check))
        .key("missing")
        .begin_array();
    for (const MissingEntry &missing : check.missing)
      json.begin_object().id("id", missing.id).key("entry").string(missing.entry).end_object();
    json.end_array().key("not_files").begin_array();
    for (const OddEntry &odd : check.not_files)
      json.begin_object()
          .id("id", odd.id)
          .key("entry")
          .string(odd.entry)
          .key("type")
          .string(odd.what)
          .end_object();
    json.end_array().key("stray").strings(check.stray).end_object();
  }
  json.end_array().key("unclaimed").begin_array();
  // Nothing is put between root and path, only a slash after them: root /r/ and path a/b give
  // /r/a/b/.
  for (const FoundDirectory &found : result.unclaimed)
    json.begin_object()
        .key("path")
        .string(found.path)
        .key("directory")
        .string(result.root + found.path + "/")
        .key("entries")
        .strings(std::vector<std::string>(found.entries.begin(), found.entries.end()))
        .end_object();
  json.end_array().key("unsafe_directories").begin_array();
  for (const UnsafeDirectory &unsafe : result.unsafe)
    json.begin_object()
        .key("path")
        .string(unsafe.path)
        .key("directory")
        .string(result.root + unsafe.path + "/")
        .key("uid")
        .number(static_cast<long long>(unsafe.uid))
        .key("mode")
        .string(mode_text(unsafe.mode))
        .end_object();
  json.end_array().key("temp_files").strings(result.temp_files);
  json.key("lacking_ca").begin_array();
  for (const LackingCa &lacking : result.lacking_ca) {
    json.begin_object().id("name", lacking.name).key("path").string(lacking.path);
    json.ids("ids", lacking.ids).end_object();
  }
  json.end_array().key("interrupted_commits").begin_array();
  for (const InterruptedCommit &commit : result.interrupted) {
    json.begin_object().key("pid").number(commit.pid).key("command").string(commit.command);
    json.key("time").string(commit.time).key("paths").begin_array();
    for (const std::string &path : commit.paths) json.string(path);
    json.end_array().end_object();
  }
  json.end_array().key("service_journal_pending").boolean(result.journal_pending).end_object();
  write_out(json.text());
}

// Only a count of exactly 1 takes the first wording: '1 set', but '0 sets' and '2 sets'. Some
// callers pass the verb along with the noun, as in 'directory belongs', so that it agrees with the
// count too.
std::string counted(size_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The repair that mends what the check found that repair can mend: the
// sets' entries and the temp files in either mode; the directories on the
// way to sets and those that no set needs (--prune) only as root, directly.
std::string repair_command(const Invocation &invocation, const RegistryCheck &result) {
  bool entries = !result.temp_files.empty();
  for (const SetCheck &check : result.sets)
    if (!check.missing.empty() || !check.not_files.empty() || !check.stray.empty()) entries = true;
  const bool prune = !result.unclaimed.empty();
  // A directory to prune or to give back to root turns the suggestion into a server command even
  // when the check itself ran without --server.
  const bool server = invocation.server_uid || prune || !result.unsafe.empty();
  if (!entries && !server) return "";
  // Without a uid from this run, the word UID is left for the reader to fill in. One unclaimed
  // directory then gives 'certset --server UID repair --prune', while temp files alone give
  // 'certset repair'.
  const std::string uid = invocation.server_uid ? std::to_string(*invocation.server_uid) : "UID";
  return std::string("certset") + (server ? " --server " + uid : "") + " repair" +
         (prune ? " --prune" : "");
}

// Gathers the table rows first, writes them together with the summary sentences in one go, and
// prints the hints last, after the findings they answer.
void print_text(const Invocation &invocation, const RegistryCheck &result) {
  TextTable table;
  table.add({"SET", "PATH", "PROBLEM", "ID", "ENTRY"});
  // Counts sets, not rows: a set with two missing entries and one stray adds three rows below but
  // at most one difference.
  size_t differences = 0;
  for (const SetCheck &check : result.sets) {
    const std::string name = printable(check.view.name);
    const std::string path = printable(check.view.path);
    if (check.state == DirectoryListing::State::kMissing)
      table.add({name, path, "no directory", "-", "-"});
    if (check.state == DirectoryListing::State::kBadPath)
      table.add({name, path, "bad path", "-", "-"});
    for (const MissingEntry &missing : check.missing)
      table.add({name, path, "missing", printable(missing.id), printable(missing.entry)});
    for (const OddEntry &odd : check.not_files)
      table.add(
          {name, path, "not a file (" + odd.what + ")", printable(odd.id), printable(odd.entry)});
    for (const std::string &entry : check.stray)
      table.add({name, path, "stray", "-", printable(entry)});
    if (check.differs()) ++differences;
  }
  for (const FoundDirectory &found : result.unclaimed) {
    // A directory with no entries would get no row from the loop below, so it gets one of its own.
    if (found.entries.empty()) table.add({"-", printable(found.path), "no set", "-", "-"});
    for (const std::string &entry : found.entries)
      table.add({"-", printable(found.path), "no set", "-", printable(entry)});
  }
  for (const UnsafeDirectory &unsafe : result.unsafe)
    table.add({"-", printable(unsafe.path), unsafe_text(unsafe), "-", "-"});
  for (const std::string &file : result.temp_files)
    table.add({"-", printable(file), "temp file of a killed save", "-", "-"});
  // A CA that three sets lack gives three rows but one hint, as each id is kept once here; the
  // hints also come out sorted.
  std::set<std::string> lacking_ids;
  for (const LackingCa &lacking : result.lacking_ca)
    for (const std::string &id : lacking.ids) {
      table.add({printable(lacking.name), printable(lacking.path), "lacks ca", printable(id), "-"});
      lacking_ids.insert(id);
    }

  // The heading was added before any problem was known, so the table is left out when the check
  // passed and the summary stands alone.
  std::string out = result.ok() ? "" : table.text();
  const std::string sets = counted(result.sets.size(), "set", "sets");
  // Asked first, because with no sets the differences are 0 as well and the next branch would
  // claim that every directory matches. With 2 of 5 sets differing, the last branch gives '2 of 5
  // sets differ from their directories'.
  if (result.sets.empty()) {
    out += "no certificate sets\n";
  } else if (differences == 0) {
    out += sets + ": every directory matches its set\n";
  } else {
    out += std::to_string(differences) + " of " + sets + " differ from their directories\n";
  }
  if (!result.unclaimed.empty())
    out += counted(result.unclaimed.size(), "directory belongs", "directories belong") +
           " to no set\n";
  if (!result.unsafe.empty())
    out += counted(result.unsafe.size(), "directory", "directories") +
           " on the way to sets could be renamed by a set owner; 'certset --server UID repair' "
           "gives " +
           (result.unsafe.size() == 1 ? "it" : "them") + " to root\n";
  if (!result.temp_files.empty())
    out += counted(result.temp_files.size(), "temp file", "temp files") +
           " of killed saves beside the set file; 'certset repair' removes " +
           (result.temp_files.size() == 1 ? "it\n" : "them\n");
  if (!result.lacking_ca.empty())
    out += counted(result.lacking_ca.size(), "client event set lacks", "client event sets lack") +
           " a CA that the properties file lists\n";
  for (const InterruptedCommit &commit : result.interrupted) {
    std::string paths;
    for (const std::string &path : commit.paths)
      paths += (paths.empty() ? "" : ", ") + printable(path);
    out += "an interrupted commit: 'certset " + commit.command + "' (pid " +
           std::to_string(commit.pid) + ", server mode, " + commit.time +
           ") changed the directories of " + paths +
           " and was stopped before it saved the set file, so they are ahead of it; "
           "'certset --server UID repair' takes those changes back\n";
  }
  if (result.journal_pending)
    out +=
        "certsvc was stopped while it applied a request, which its journal holds: its next "
        "start rolls the request back ('certset --server UID repair' does, when it cannot)\n";
  write_out(out);
  for (const std::string &id : lacking_ids) print_hint(add_ca_hint(id));
  const std::string repair = repair_command(invocation, result);
  if (!repair.empty())
    print_hint("'" + repair + "' mends what repair can of this; with --dry-run it only shows how");
}

}  // namespace

int run_check(const Invocation &invocation) {
  RegistrySession session(invocation);
  if (!session.open()) return session.status();

  // Asked before the check, so that no set is compared with entries under a refused root; the run
  // then ends as a failure with the reason, not with a list of differences.
  const std::string refusal = root_refusal(cert_util_get_cert_root_path());
  if (!refusal.empty()) return tool_failure(invocation, kCodeFailed, refusal);
  const RegistryCheck result = check_registry();
  if (invocation.json) {
    print_json(result);
  } else {
    print_text(invocation, result);
  }
  // Problems found are an answer and not a failure, hence kNo. It comes from the same ok() as the
  // JSON field, so exit status and report agree.
  return finish(invocation, result.ok() ? kSuccess : kNo);
}

}  // namespace certset
