/*
 * Turns certsvc's command line into an Options and holds the texts that describe the program, its
 * options and its manual sections. parse_options lets GLib write the arguments into a RawOptions
 * through the table that option_table builds, checks the numbers with bad_number and the group,
 * mode and uids with their own parsers, then converts the results for the service. The first check
 * that fails is printed on standard error and makes the call return false. Defaults quoted in the
 * option texts come from kDefaults by way of default_texts, whose strings are static because the
 * option table points into them.
 */
#include "options.h"

#include <grp.h>

#include <cstdio>
#include <string>

#include "cert_msg_wire.h"

namespace certsvc {

#ifdef CERTSVC_UNIT_MEMORY_MAX_MIB
// Checked only in a build that defines the macro: there the unit's figure and defaults.h must
// agree, so that changing one without the other stops the compilation instead of giving the
// service a memory limit that its own defaults do not fit.
static_assert(kDefaults.memory_max_mib() == CERTSVC_UNIT_MEMORY_MAX_MIB,
              "the unit's MemoryMax is the sum of the memory figures of defaults.h");
#endif

namespace {

// Takes decimal digits alone: g_ascii_string_to_unsigned refuses an empty string, a sign, leading
// blanks and trailing characters, so "10x" and "-1" fail and *uid keeps its value. User names are
// not looked up.
bool parse_uid(const char *text, uid_t *uid) {
  guint64 value = 0;
  // The upper bound leaves out 4294967295, which as a uid_t is -1, the value that calls such as
  // chown read as "leave unchanged" and not as an owner. The highest uid taken is 4294967294.
  if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &value, nullptr)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

// A group name, or a number.
bool parse_group(const char *text, gid_t *gid) {
  guint64 value = 0;
  // The number is tried before the name, so "100" means gid 100 even where some group is named
  // 100. A gid is not looked up, so one that no group has is accepted too. Text that is no number
  // in range, 4294967295 included, goes on to the look-up by name.
  if (g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &value, nullptr)) {
    *gid = static_cast<gid_t>(value);
    return true;
  }
  // The entry lies in storage that a later group look-up may overwrite, so the gid is taken from
  // it at once and the pointer is not kept. Null comes back for an unknown name and for a failed
  // look-up alike; parse_options reports both as "no such group".
  const struct group *entry = getgrnam(text);
  if (entry == nullptr) return false;
  *gid = entry->gr_gid;
  return true;
}

bool parse_mode(const char *text, mode_t *mode) {
  guint64 value = 0;
  // Base 8 with or without a leading zero: "660" and "0660" both give 0660, which is 432 in
  // decimal. "680" fails on its digit 8, and "1777" is over the bound, which keeps the
  // set-user-id, set-group-id and sticky bits out.
  if (!g_ascii_string_to_unsigned(text, 8, 0, 0777, &value, nullptr)) return false;
  *mode = static_cast<mode_t>(value);
  return true;
}

// The first check of the numbers that fails, as its message; nullptr when
// all hold.
const char *bad_number(const RawOptions &raw) {
  // The values are still the signed ones that GLib wrote, so zero and negative numbers are caught
  // here, before parse_options casts them to unsigned types. Without these checks a --max-clients
  // of -1 would become 4294967295. A new numeric option that is cast there needs its check here.
  if (raw.timeout_ms <= 0) return "--client-timeout must be positive";
  if (raw.max_clients <= 0) return "--max-clients must be positive";
  // -1 stands for a reserve that parse_options works out from --max-clients later, so it passes.
  // Any other value must leave at least one place outside the reserve: with --max-clients 8, 0 to
  // 7 pass and 8 fails; with 1, only 0 passes. This relies on max_clients having been found
  // positive just before.
  if (raw.reserved_clients != -1 &&
      (raw.reserved_clients < 0 || raw.reserved_clients >= raw.max_clients))
    return "--reserved-clients must be from 0 to less than --max-clients";
  if (raw.max_clients_per_uid <= 0) return "--max-clients-per-uid must be positive";
  // A smaller allowance could not hold even the fixed part that each request starts with. The
  // gint64 keeps the comparison signed whatever the constant's own type is, so that -1 counts as
  // less than 16 and is refused. The message spells the size out, so it has to follow the
  // constant.
  if (raw.max_incomplete_bytes_per_uid < gint64{cert_msg_wire::kRequestFixedSize})
    return "--max-incomplete-bytes-per-uid must hold a request of no ops (16 bytes)";
  // The two figures are compared as they stand, whether given or default, so lowering only the
  // total below the uid's share is refused as well. Together with the check before it, this also
  // makes the total at least the fixed size of a request, and so positive.
  if (raw.max_incomplete_bytes < raw.max_incomplete_bytes_per_uid)
    return "--max-incomplete-bytes must be at least --max-incomplete-bytes-per-uid";
  // Zero is refused here as for the other counts and for the timeouts: it does not mean "no
  // limit".
  if (raw.accepts_per_turn <= 0) return "--accepts-per-turn must be positive";
  if (raw.max_ops <= 0) return "--max-ops must be positive";
  if (raw.max_ops_per_uid_minute <= 0) return "--max-ops-per-uid-minute must be positive";
  if (raw.hook_timeout_ms <= 0) return "--hook-timeout must be positive";
  return nullptr;
}

// The descriptions that give a default, made once from kDefaults; GLib's
// option entries point at them for the life of the process.
struct DefaultTexts {
  // A GOptionEntry keeps a bare pointer to its description, taken with c_str(). The strings must
  // therefore not be assigned again once a table has been built, since that could move or rewrite
  // the characters the table points at.
  std::string socket_mode, client_timeout, max_clients, reserved_clients, max_clients_per_uid,
      max_incomplete_bytes, max_incomplete_bytes_per_uid, accepts_per_turn, max_ops,
      max_ops_per_uid_minute, hook_timeout;
};

// Gives the same object at each call, by reference. A copy would be gone at the end of
// option_table and leave the entries it returns with dangling descriptions.
const DefaultTexts &default_texts() {
  // The lambda is called on the spot, so the object is filled step by step and is const from then
  // on. The language runs this initialization once, at the first call, even when several threads
  // arrive together.
  static const DefaultTexts texts = [] {
    const Defaults &d = kDefaults;
    // Counts and byte totals go through one 64-bit conversion; the signed millisecond figures are
    // cast where they are passed in.
    auto n = [](uint64_t value) { return std::to_string(value); };
    char mode[8];
    // Printed in octal with a leading zero, the form in which --socket-mode reads it back: a mode
    // of 0660 shows as "0660" and not as 432. Four digits and the ending null fit the 8 bytes, and
    // snprintf would cut a longer value, not write past the end.
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(d.socket_mode));
    DefaultTexts t;
    t.socket_mode = "Permissions of the socket, in octal (default " + std::string(mode) + ")";
    t.client_timeout =
        "Drop a client that has not sent its request and taken its reply within MS "
        "milliseconds (default " +
        n(static_cast<uint64_t>(d.client_timeout_ms)) + ")";
    t.max_clients = "Refuse a client while N are connected (default " + n(d.max_clients) + ")";
    // Gives both the rule and its result. The result is worked out for the default --max-clients,
    // so it does not hold for a command line that changes that option; the rule before it does.
    t.reserved_clients =
        "Keep the last N of --max-clients for root and the service's own uid (default: "
        "--max-clients / " +
        n(d.reserved_clients_divisor) + ", " + n(d.reserved_clients(d.max_clients)) + ")";
    t.max_clients_per_uid =
        "Refuse a client of a uid that has N connections open; root and the service's own uid "
        "are not held to it (default " +
        n(d.max_clients_per_uid) + ")";
    t.max_incomplete_bytes =
        "Payload bytes that all incomplete requests together may announce (default " +
        n(d.max_incomplete_bytes()) +
        "); peers other than root and the service's own uid share it less one uid's room";
    t.max_incomplete_bytes_per_uid =
        "Payload bytes that the incomplete requests of one uid other than root and the "
        "service's own may announce (default " +
        n(d.max_incomplete_bytes_per_uid()) +
        ", the largest request); a request that does not fit is refused at its header";
    t.accepts_per_turn =
        "Take at most N new connections per turn of the event loop, so that connected clients "
        "are served during a connect flood (default " +
        n(d.accepts_per_turn) + ")";
    // Only the number follows kDefaults. The comparison with an event set is fixed wording, so a
    // new default for max_ops means rewording it here.
    t.max_ops = "Refuse a request of more than N ops before anything of it is applied (default " +
                n(d.max_ops) + ", twice a client event set of 100,000 CAs)";
    t.max_ops_per_uid_minute =
        "Ops that the requests of one uid other than root and the service's own may carry in a "
        "minute; a request that would go past it is not applied (default " +
        n(d.max_ops_per_uid_minute) + ")";
    t.hook_timeout =
        "Kill a hook of hooks.d that has run for MS milliseconds, with every process it started "
        "(default " +
        n(static_cast<uint64_t>(d.hook_timeout_ms)) + "); see HOOKS";
    return t;
  }();
  return texts;
}

}  // namespace

// These are the members for which GLib allocates memory while parsing; the numbers and flags hold
// none. g_free and g_strfreev both take null, so an option that was not given needs no test. A new
// string option has to be added here, or its value leaks.
RawOptions::~RawOptions() {
  g_free(socket_path);
  g_free(socket_group);
  g_free(socket_mode);
  g_strfreev(allow_uids);
  g_free(audit_failure);
}

// Each entry holds the address of a field of *raw, so raw must stay where it is and outlive any
// parse that uses the table. GLib writes through an untyped pointer: the G_OPTION_ARG_ kind must
// match the field's type, for example INT64 for the two byte limits, or the write has the wrong
// size. A field whose option is absent keeps the value it started with. The entry of nulls at the
// end is required, because GLib is given no length and reads up to it.
std::vector<GOptionEntry> option_table(RawOptions *raw) {
  const DefaultTexts &texts = default_texts();
  return {
      {"socket", 0, 0, G_OPTION_ARG_FILENAME, &raw->socket_path,
       "Listen on PATH (default: certsvc.sock in /run/certsvc, or in the base directory when "
       "VEVARODEROV_BASE names one). A stale socket file is "
       "replaced; any other file, or a socket that a running service answers on, is left alone",
       "PATH"},
      {"socket-group", 0, 0, G_OPTION_ARG_STRING, &raw->socket_group,
       "Give the socket to GROUP, a name or a number (default: the process's group); its members "
       "can reach the service",
       "GROUP"},
      {"socket-mode", 0, 0, G_OPTION_ARG_STRING, &raw->socket_mode, texts.socket_mode.c_str(),
       "MODE"},
      {"foreground", 0, 0, G_OPTION_ARG_NONE, &raw->foreground,
       "Do not detach. Detached, the service writes its log to certsvc.log and its pid to "
       "certsvc.pid beside the socket, and lets go of the starting terminal",
       nullptr},
      {"verbose", 0, 0, G_OPTION_ARG_NONE, &raw->verbose,
       "Print one line per request on standard output: applied, undone or refused, and why",
       nullptr},
      {"allow-uid", 0, 0, G_OPTION_ARG_STRING_ARRAY, &raw->allow_uids,
       "Serve only this uid (repeatable) besides root and the service's own uid; without it, "
       "every peer that can reach the socket is served, on the sets that it owns",
       "UID"},
      {"client-timeout", 0, 0, G_OPTION_ARG_INT, &raw->timeout_ms, texts.client_timeout.c_str(),
       "MS"},
      {"max-clients", 0, 0, G_OPTION_ARG_INT, &raw->max_clients, texts.max_clients.c_str(), "N"},
      {"reserved-clients", 0, 0, G_OPTION_ARG_INT, &raw->reserved_clients,
       texts.reserved_clients.c_str(), "N"},
      {"max-clients-per-uid", 0, 0, G_OPTION_ARG_INT, &raw->max_clients_per_uid,
       texts.max_clients_per_uid.c_str(), "N"},
      {"max-incomplete-bytes", 0, 0, G_OPTION_ARG_INT64, &raw->max_incomplete_bytes,
       texts.max_incomplete_bytes.c_str(), "BYTES"},
      {"max-incomplete-bytes-per-uid", 0, 0, G_OPTION_ARG_INT64, &raw->max_incomplete_bytes_per_uid,
       texts.max_incomplete_bytes_per_uid.c_str(), "BYTES"},
      {"accepts-per-turn", 0, 0, G_OPTION_ARG_INT, &raw->accepts_per_turn,
       texts.accepts_per_turn.c_str(), "N"},
      {"max-ops", 0, 0, G_OPTION_ARG_INT, &raw->max_ops, texts.max_ops.c_str(), "N"},
      {"max-ops-per-uid-minute", 0, 0, G_OPTION_ARG_INT, &raw->max_ops_per_uid_minute,
       texts.max_ops_per_uid_minute.c_str(), "N"},
      {"hook-timeout", 0, 0, G_OPTION_ARG_INT, &raw->hook_timeout_ms, texts.hook_timeout.c_str(),
       "MS"},
      {"audit-failure", 0, 0, G_OPTION_ARG_STRING, &raw->audit_failure,
       "When the audit log cannot record a request: take its changes back and answer \"not "
       "applied\" (refuse, the default, which the packaged unit also gives), or keep them with "
       "a warning (continue)",
       "refuse|continue"},
      {"no-audit-log", 0, 0, G_OPTION_ARG_NONE, &raw->no_audit_log,
       "Record nothing in the audit log (for measurements)", nullptr},
      {"no-journal", 0, 0, G_OPTION_ARG_NONE, &raw->no_journal,
       "Journal no request before applying it (for measurements: a crash in the middle of a "
       "request then leaves part of it in place); a journal left by an earlier run is still "
       "recovered",
       nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &raw->version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
}

const char kSynopsis[] = "[OPTION]...";

// Blank lines ("\n\n") part the paragraphs. The figure of 20 ms is plain text and not taken from a
// constant, so it does not follow a change of the slicing. The last paragraph says much the same
// as the description that parse_options gives to --help, and the two should be changed together.
const char kDescription[] =
    "certsvc is the host certificate service. It answers the requests that the host messaging "
    "library sends for the certificate set registry in client mode, enabling and disabling "
    "certificates for sets with the host enabling library, and replies whether the request was "
    "applied. It serves any number of clients at once from one event loop and applies their "
    "requests side by side in slices of its event loop: requests on sets of their own go on "
    "together, so that a large request never holds another on another set for longer than a "
    "turn of slices (20 ms, besides the syncs that end in it), and requests that share a set "
    "are applied one after the other, in the order in which they arrive whole.\n\n"
    "A request is applied whole or not at all, across a crash and a power cut too. It opens "
    "each set directory that it names once, walking from the certificate root without "
    "following links, checks its owner on the open directory and holds the directory's lock "
    "(which the enabling library takes for every change, so a server-mode commit waits) until "
    "it ends; it reads each entry's prior state, writes that plan to the journal and syncs it, "
    "and only then changes entries, relative to the open directories. When one of its "
    "operations fails, or its client's deadline passes before its record is written and "
    "synced, the service gives each entry that the request changed its prior state back, "
    "where the entry is still as the request left it, and answers \"not applied\"; an "
    "operation that found its entry already so changes nothing. Before it answers "
    "\"applied\", the service syncs every set directory that the request changed, then its "
    "audit record (the commit point).\n\n"
    "Started by the service manager with a listening socket (socket activation), the service "
    "takes that socket, and --socket, --socket-group and --socket-mode do not apply.";

// Both tables inside are static and built at the first call, which makes the returned reference
// good for the rest of the run.
const std::vector<ManSection> &man_sections() {
  using cert_msg_wire::kMaxIdLength;
  using cert_msg_wire::kMaxPathComponents;
  using cert_msg_wire::kMaxPathLength;
  using cert_msg_wire::kMaxRequestPayload;
  // Built at run time because the wire format's limits are put in as numbers, so the text cannot
  // drift from cert_msg_wire.h. It is static and comes before sections, which takes its c_str():
  // the characters have to exist by then and live as long as the list.
  static const std::string limits =
      "Each limit is an option above. A connection over --max-clients, the reserve or "
      "--max-clients-per-uid is closed at once; a request whose announced payload does not "
      "fit --max-incomplete-bytes or --max-incomplete-bytes-per-uid is refused at its header "
      "and the rest of it is read and dropped. A request of more ops than --max-ops, or of "
      "more than its uid has left of --max-ops-per-uid-minute, is refused as soon as the fixed "
      "part of its payload has come, and the rest of it is read and dropped; the budget of a "
      "uid fills back evenly over a minute, and root and the service's own uid have none. An "
      "id over " +
      std::to_string(kMaxIdLength) + " bytes, a path over " + std::to_string(kMaxPathLength) +
      " bytes or of more than " + std::to_string(kMaxPathComponents) +
      " components, and a payload over " + std::to_string(kMaxRequestPayload) +
      " bytes are refused before anything is split or applied. Each of these refusals is a "
      "line on standard error, without --verbose too. Refused connections and refused requests "
      "of one kind (and, for requests, of one uid) are recorded and logged at most once a "
      "second, with the number of the others.";
  // Each element is a heading and its text, in the order in which they are listed. Apart from
  // Limits, the texts are literals: figures such as 1024 records a write, 64 waiting changes, or
  // 20 and 250 ms must be edited by hand when the behaviour they describe changes.
  static const std::vector<ManSection> sections = {
      {"Audit log",
       "Every request and every refused connection is recorded in audit.log in the base "
       "directory before its answer: each operation called, with its result, each undo, and a "
       "refusal with the reason that its log line gives, under the peer's uid and pid. The "
       "records of a request go in writes of up to 1024 records and one sync after the last; "
       "each line carries the SHA-256 of "
       "the line before it, and each record also goes to the system log (facility authpriv). "
       "A record that cannot be written is a warning on standard error and in the system log; "
       "the request's changes are then taken back and it is answered \"not applied\", unless "
       "--audit-failure=continue. 'certset history' reads the log, 'certset history --verify' "
       "checks its chain."},
      {"Hooks",
       "After a request that changed an entry has been recorded and answered, the service runs "
       "the executables in hooks.d in the base directory, from its event loop: one change at a "
       "time, in order, each hook after the one before it, in the byte order of their names. "
       "Names of anything but letters, digits, '_' and '-' (editor backups, NAME.dpkg-old, "
       "hidden files), entries that are not regular files or not executable, and links (never "
       "followed) do not run. A hook, hooks.d and the base directory must belong to root or "
       "the registry's owner (the service's user; in a user's own registry, that user) and be "
       "writable by nobody else; otherwise the hooks are skipped with a warning on standard "
       "error naming the owner and the mode.\n\n"
       "A hook reads on standard input one JSON object a line for each entry that the change "
       "made or took away: set, path and id (each also as set_encoded, path_encoded and "
       "id_encoded, in the registry's encoded form; set is null for a path that no set has), "
       "change (\"+\" or \"-\") and seq, the audit record of that enable or disable; then the "
       "end of input. Its environment holds only CERTSET_EVENT (\"request\"), CERTSET_BASE, "
       "CERTSET_PATHS (the changed set paths, encoded, separated by spaces), CERTSET_SEQ (the "
       "last record of the change), PATH and LANG; no descriptor of the service but standard "
       "input, output and error reaches it. It starts in / in a process group of its own. "
       "What it writes on standard output and error goes to the service's log, a line at a "
       "time, as \"certsvc: hook NAME: LINE\". The entries come from the audit log: with "
       "--no-audit-log a hook gets CERTSET_PATHS and no input.\n\n"
       "A hook that runs for --hook-timeout is killed with its process group. Each hook's end "
       "(name, result ok, failed, timed-out or not-started, exit status, run time) is a hook "
       "record in the audit log, and a failure a line on standard error; nothing is undone "
       "for it. Changes that arrive while hooks run wait; past 64 waiting, later changes are "
       "folded into the last one, which names each set path once (the service says so once), "
       "and every entry still reaches the hooks in order. A change's hooks start once no "
       "change has come for 20 ms, or once the change has waited 250 ms and the last hooks "
       "started as long ago, so that during a burst of requests the start of a hook does not "
       "stand between one answer and the next request. A request's answer never waits for a hook."},
      {"Who may change what",
       "Root and the service's own uid may change every set. Any other peer (its uid read with "
       "SO_PEERCRED) may change only the sets whose directory it owns: every operation of its "
       "request must be for a path of four components whose directory, looked up below the "
       "certificate root without following a link, belongs to the peer's uid. A request with "
       "any other operation is refused whole before anything of it is applied, with a line on "
       "standard error that names the uid, the pid and the path.\n\n"
       "So a set owner needs only to reach the socket: start the service with --socket-group "
       "GROUP, put the owner in GROUP, and its commits of its own sets go through. --allow-uid "
       "narrows who is served at all; it grants no set."},
      {"Limits", limits.c_str()},
      {"Time",
       "A request carries the time at which its client stops waiting, on the client's "
       "CLOCK_MONOTONIC. The service compares it with its own CLOCK_MONOTONIC, so client and "
       "service must share a time namespace: a client in a container of its own time namespace "
       "sends deadlines that the service misreads. A request whose time has passed when its "
       "turn comes is refused; the service looks at the time again before each operation and "
       "undoes the request once it has passed."},
      {"Files",
       "Beside the socket (PATH with its .sock ending taken off): PATH.lock, held for the life "
       "of the process, so that a second certsvc on the same socket exits at once; PATH.pid "
       "and PATH.log of a detached service. On stop the service removes only the socket file "
       "that it bound."},
      {"Journal",
       "certsvc.journal in the base directory (the registry's own file system, never a memory "
       "file system, so that it outlives a power cut), held open and locked for the life of "
       "the process. Before a request changes anything, its plan (each entry that it changes, "
       "with the state that the entry had and the state that the request leaves) is written "
       "there in one write and synced; each record carries its SHA-256. A request is applied "
       "at one commit point: its synced audit record, which names its transaction (\"txn\"), "
       "or a commit mark in the journal when there is no audit record. At start, under its "
       "lock and before it serves anyone, certsvc rolls back each request that the journal "
       "holds without its commit point (each entry gets its prior state back, the directories "
       "are synced), keeps each that reached it, records both in the audit log (event "
       "\"recovery\") and empties the journal. A record that the file ends inside was cut by "
       "a power cut before its sync and changed nothing; a journal that cannot be read back or "
       "rolled back stops certsvc with a line that names 'certset repair', which brings the "
       "set directories to the set file and empties the journal.\n\n"
       "A registry change that certsvc makes for a set owner (create, set, remove, delete) is "
       "journaled too: before the library enables or disables anything, the plan holds every "
       "entry that the change makes or takes away (for a delete, everything in the set's "
       "directory; a delete of a directory that holds anything else is refused), with its "
       "prior state and the state the change leaves, and the set's record in the set file "
       "before and after; a call of the library that the plan does not hold is refused. Its "
       "commit point is the library's save of the set file, one rename: "
       "at start certsvc reads the set file, keeps a change whose record is there as the "
       "change saves it (its entries made as it left them), rolls back one whose record is "
       "as before (entries, and the directory of a create or a delete, as they were), and "
       "touches nothing of one whose record another commit has changed since; each is "
       "recorded (event \"recovery\", with the set's name). A change whose commit fails "
       "while certsvc runs is settled the same way at once.\n\n"
       "One window remains: a request whose commit point was reached but whose answer was "
       "lost (the service was killed between the two) is kept, while its client reports a "
       "failure and its library does not save the set file. 'certset check' then lists the "
       "request's entries as strays and missing entries of their sets, and 'certset repair' "
       "takes them back."},
      {"Signals",
       "TERM, INT, HUP, QUIT, USR1, USR2 and ALRM stop the service cleanly; PIPE is ignored."},
      {"Exit status",
       "0 after a clean stop or --version; 1 when the service cannot start (another certsvc "
       "holds the socket, it cannot listen or detach, its journal cannot be recovered); 2 for a "
       "bad command line."},
  };
  return sections;
}

// False means that a line has been printed and that *options must not be used: it is filled in on
// that path too, from values that may have failed their checks. argv is changed in place by the
// parse. For --help GLib prints the texts and ends the process, so the call does not return.
bool parse_options(int argc, char **argv, Options *options) {
  // Declared first because the table and the context below point into it. Its destructor frees the
  // strings that GLib allocated on whichever way the function ends.
  RawOptions raw;
  std::vector<GOptionEntry> entries = option_table(&raw);
  GOptionContext *context = g_option_context_new("- host certificate service");
  g_option_context_set_description(
      context,
      "Started by the service manager with a listening socket (socket activation), the\n"
      "service takes that socket, and --socket, --socket-group and --socket-mode do not\n"
      "apply. See certsvc(8).");
  // Null for the translation domain: the descriptions are shown as written, without a gettext
  // look-up.
  g_option_context_add_main_entries(context, entries.data(), nullptr);
  GError *error = nullptr;
  // GLib takes the options that it knows out of argv and lowers argc, and an unknown option is an
  // error. What remains after a successful parse is the program name and any plain words: "certsvc
  // --max-ops 5 extra" leaves argc at 2 and "extra" in argv[1].
  bool ok = g_option_context_parse(context, &argc, &argv, &error);
  // Nothing after the parse needs the context; the error is an object of its own and is still
  // readable below.
  g_option_context_free(context);
  // The numbers are judged only after a successful parse, so that a syntax error is reported as
  // itself and not as a range error.
  const char *bad = ok ? bad_number(raw) : nullptr;
  // One chain, so one message at most comes from it, and later tests are not even tried after a
  // failure. The tests for the group and the mode also do the work: parse_group and parse_mode
  // store into *options when they succeed. Without the option they are not called, and socket_gid
  // and socket_mode keep what the caller put there.
  if (!ok) {
    // GLib sets error whenever the parse returns false, so it can be read here without a test; the
    // message belongs to it and has to be printed before it is freed.
    fprintf(stderr, "certsvc: %s\n", error->message);
    g_error_free(error);
  } else if (argc > 1) {
    fprintf(stderr, "certsvc: unexpected argument %s\n", argv[1]);
    ok = false;
  } else if (bad != nullptr) {
    fprintf(stderr, "certsvc: %s\n", bad);
    ok = false;
  } else if (raw.socket_group != nullptr && !parse_group(raw.socket_group, &options->socket_gid)) {
    fprintf(stderr, "certsvc: no such group: %s\n", raw.socket_group);
    ok = false;
  } else if (raw.socket_mode != nullptr && !parse_mode(raw.socket_mode, &options->socket_mode)) {
    fprintf(stderr, "certsvc: not an octal mode from 0 to 0777: %s\n", raw.socket_mode);
    ok = false;
  } else if (raw.audit_failure != nullptr && g_strcmp0(raw.audit_failure, "refuse") != 0 &&
             g_strcmp0(raw.audit_failure, "continue") != 0) {
    fprintf(stderr, "certsvc: --audit-failure is refuse or continue, not %s\n", raw.audit_failure);
    ok = false;
  }
  // allow_uids is null when the option was not given, otherwise an array that ends in a null.
  // Testing ok in the condition skips the loop after an earlier failure and ends it at the first
  // bad uid, which keeps the output to one message. A uid given twice is listed twice.
  for (char **uid = raw.allow_uids; ok && uid && *uid; ++uid) {
    uid_t value = 0;
    if (!parse_uid(*uid, &value)) {
      fprintf(stderr, "certsvc: not a uid: %s\n", *uid);
      ok = false;
    }
    options->service.allowed_uids.push_back(value);
  }
  options->socket_path = raw.socket_path ? raw.socket_path : cert_msg_wire::default_socket_path();
  options->foreground = raw.foreground;
  // Only noted for the caller: the rest of the command line is checked all the same, so "--version
  // --max-ops 0" fails.
  options->version = raw.version;
  ServiceConfig &service = options->service;
  service.verbose = raw.verbose;
  service.timeout_ms = raw.timeout_ms;
  // From here on the casts to unsigned types change no value when ok is true, as bad_number has
  // refused whatever is not positive.
  service.max_clients = static_cast<unsigned>(raw.max_clients);
  // The -1 that bad_number let through is replaced here, from the --max-clients in force and not
  // from its default, so that the reserve grows and shrinks with the number of clients. Zero is a
  // choice of its own and is passed on as no reserve.
  service.reserved_clients =
      static_cast<unsigned>(raw.reserved_clients == -1
                                ? kDefaults.reserved_clients(static_cast<unsigned>(raw.max_clients))
                                : static_cast<unsigned>(raw.reserved_clients));
  service.max_clients_per_uid = static_cast<unsigned>(raw.max_clients_per_uid);
  service.max_incomplete_bytes = static_cast<uint64_t>(raw.max_incomplete_bytes);
  service.max_incomplete_bytes_per_uid = static_cast<uint64_t>(raw.max_incomplete_bytes_per_uid);
  service.accepts_per_turn = static_cast<unsigned>(raw.accepts_per_turn);
  service.max_ops = static_cast<uint32_t>(raw.max_ops);
  service.max_ops_per_uid_minute = static_cast<uint32_t>(raw.max_ops_per_uid_minute);
  service.hook_timeout_ms = raw.hook_timeout_ms;
  // Tests for "continue" so that an absent option means refuse: g_strcmp0 takes null and finds it
  // different from the word. The chain above has turned down words other than the two, so a
  // misspelt "continue" is an error and not a silent refuse.
  service.refuse_unrecorded = g_strcmp0(raw.audit_failure, "continue") != 0;
  // These two options are worded as switching something off, while Options says what is on; an
  // absent flag is false and so leaves the audit log and the journal in use.
  options->audit_log = !raw.no_audit_log;
  options->journal = !raw.no_journal;
  return ok;
}

}  // namespace certsvc
