/*
 * Holds certset's command line as data: the global options, the sections of help text and one row
 * per command with its handler, synopsis, argument counts, texts, options and flags. The tables
 * are constants built on first use, and the parser keeps pointers into them. Argument names are
 * not stored apart: positional_synopsis cuts them out of the row's synopsis, and
 * positional_arguments and repeats_last_argument build on that cut, so the wording of a synopsis
 * steers parsing too. So do the placeholders of option values, which decide whether a value is
 * required and how --encoded reads it.
 */
#include "command_table.h"

#include "commands.h"

namespace certset {

// Uses the notation of the command rows: brackets for what may be left out, "..." for what may
// repeat. It is not read by positional_synopsis, which takes a command row, so its wording steers
// no parsing. COMMAND stands before ARG because the parser takes the first word that is no option
// as the command and each later one as an argument.
const char kToolSynopsis[] = "[OPTION]... COMMAND [ARG]...";

// Adjacent literals join into one string, so each piece has to carry the space at its joint, and
// an empty line parts the paragraphs. The last paragraph has to agree with Parser: it looks a name
// up among the global options first, on either side of the command, and takes each word after the
// first "--" as positional. "certset show -- -x" thus asks for the set -x, while "certset show -x"
// is an unknown option. A command's own options are found only after the command, which is why the
// text speaks of global ones.
const char kToolDescription[] =
    "certset sees and changes the machine's registry of certificate sets: the named selections "
    "of installed certificates, in the kinds cert, ca and trusted, that one function of the "
    "machine uses for one actor and service. Each set has a path function/actor/service/index "
    "that also names its directory below the certificate root, where every enabled id has an "
    "entry.\n\n"
    "Without --server the registry is opened as a client, and every commit asks the "
    "certificate service to enable and disable certificates. With --server UID it is opened as "
    "the certificate service itself, which enables and disables them directly. Either way the "
    "process holds the registry lock until it exits, and every commit rewrites the set file.\n\n"
    "Global options may stand before or after the command. Use -- to end the options, for "
    "arguments that begin with a dash.";

// A row gives the name with its dashes, a placeholder for the value or nullptr for a flag, and the
// help text. The parser takes the placeholder as the rule: with "UID", both "--server 0" and
// "--server=0" are read and a missing value is an error; with nullptr, "--json=1" is refused. A
// row only makes the option known: Parser::global_option needs a branch that stores it, or it is
// accepted without effect. These names are looked up before a command's own, so a command row that
// used one of them again would never receive it.
const std::vector<OptionDef> &global_options() {
  static const std::vector<OptionDef> options = {
      {"--root", "DIR",
       "base directory of the registry; sets VEVARODEROV_BASE for the process (default: that "
       "variable, else /var/lib/vevaroderov)"},
      {"--server", "UID",
       "open the registry as the certificate service: commits enable and disable certificates "
       "directly, 'delete' is allowed, and new sets are owned by UID"},
      {"--mainloop", nullptr,
       "client mode: wait for the certificate service's answer with a main loop running"},
      {"--json", nullptr, "print one JSON object instead of text"},
      {"--encoded", nullptr,
       "take every ID and NAME argument, and every id of IDS, in the registry's encoded form, "
       "as the \"_encoded\" fields of the JSON output give it: the bytes A-Z, a-z, 0-9, '.', "
       "'_' and '-' as they are, every other byte as %XX"},
      {"--no-hooks", nullptr,
       "run none of the hooks in hooks.d after a command that changed the registry (see "
       "HOOKS)"},
      {"--verbose", nullptr, "also print the library's log lines on standard error"},
      {"--quiet", nullptr,
       "print nothing on standard output, for a script that reads the exit status only; errors "
       "and hints still go to standard error; also -q"},
      {"--help", nullptr, "show this help, or a command's help; also -h"},
      {"--version", nullptr, "show the version; with --json as {\"version\": \"X.Y.Z\"}"},
  };
  // The vector is built at the first call and kept until the process ends, so the row pointers
  // that find_option returns outlive the call. -h and -q have no rows because Parser::run handles
  // them before it gets to the table; a "did you mean" therefore never offers them, and the texts
  // of --help and --quiet are the place that mentions them.
  return options;
}

// A section has a title and rows of a term, a placeholder or nullptr, and a text; some add a
// closing prose and an example. None of it is computed from the code, so a change of behaviour has
// to be followed here by hand. The time limit under Hooks, for one, is written out, while
// CommandHooks passes hooks::kDefaultTimeoutMs, and "certset: hook NAME: LINE" is the form that
// its output callback prints. Backslashes are doubled where the reader should see one: a single
// one before u00XX would start a character escape in the source.
const std::vector<HelpSection> &tool_sections() {
  static const std::vector<HelpSection> sections = {
      {"Exit status",
       {
           {"0", nullptr,
            "success; for a command that answers a question, yes: 'in-use' the id is in use, "
            "'kind' the id is known, 'check' every directory matches, 'repair --dry-run' nothing "
            "to do, 'repair' everything is right now, 'apply' the registry matches the file "
            "(changed by this run or not), 'apply --dry-run' nothing to do"},
           {"1", nullptr,
            "no, only from a command that answers a question: 'in-use' no set beyond the client "
            "event sets holds the id, 'kind' the id is known as no kind, 'check' something "
            "differs, 'repair --dry-run' something to do, 'repair' something is left that "
            "repair cannot put right (each such line says what to do), 'apply --dry-run' "
            "something to do"},
           {"2", nullptr,
            "trouble: a failure that the library reported, a refusal, no registry, a registry "
            "lock refused for any reason but another holder, or a usage error (unknown option "
            "or command, missing or extra argument)"},
           {"3", nullptr, "registry busy: another process held the registry lock too long"},
       }},
      {"Errors",
       {
           {"certset: COMMAND: MESSAGE (code N)", nullptr,
            "every error goes to standard error in this form; MESSAGE and N are the error that "
            "the library recorded, or certset's own (13 a bad argument or no such set, 1 a "
            "failed operation); a usage error has no code, and may end in \"did you mean\""},
           {"certset: hint: TEXT", nullptr,
            "follows an error when certset can tell what to do: the file or directory at fault "
            "with its owner, group and mode, the reason the certificate service gave, the "
            "recovery steps"},
       }},
      {"Environment",
       {
           {"VEVARODEROV_BASE", nullptr,
            "base directory of the registry (default /var/lib/vevaroderov): properties.conf, "
            "cert_set.conf, its lock file cert_set.conf.lock and the certificate root certs/; "
            "when set, also where the service socket certsvc.sock is looked for"},
           {"VEVARODEROV_LOCK_TIMEOUT_MS", nullptr,
            "how long to wait for the registry lock (default 10000)"},
           {"VEDEVIZEVUZ_TIMEOUT_MS", nullptr,
            "how long to wait for the certificate service (default 10000)"},
           {"VEVARODEROV_UID_ROOT", nullptr,
            "the uid that counts as root (default 0); root's set file is given to "
            "VEVARODEROV_UID_WSD"},
           {"VEVARODEROV_UID_WSD", nullptr, "owner of a set file that root writes (default 0)"},
           {"VEVARODEROV_GID_CERT", nullptr,
            "group that every save gives the set file (default: the group the set file has, "
            "else 0)"},
       }},
      {"Audit log",
       {
           {"audit.log", nullptr,
            "in the base directory: one JSON object a line for each enable, disable and undo "
            "that the certificate service made or refused, and for each command of certset "
            "that changes the registry; appended under the lock audit.log.lock and synced "
            "before the service answers; mode 0640, owned by VEVARODEROV_UID_WSD and the group "
            "VEVARODEROV_GID_CERT, so that no set owner can write it. Read it with 'certset "
            "history', check it with 'certset history --verify'"},
           {"audit.log.1 ... audit.log.N", nullptr,
            "the rotated files, audit.log.1 the newest: a file is rotated before it would grow "
            "past ROZEDUZARI_AUDIT_MAX_BYTES (default 4194304), and ROZEDUZARI_AUDIT_KEEP "
            "(default 4) of them are kept; the chain goes on from one to the next"},
           {"system log", nullptr,
            "each record also goes to the system log with the facility authpriv: to the journal "
            "with its fields as CERT_AUDIT_SEQ, CERT_AUDIT_UID, CERT_AUDIT_ID, ... where the "
            "build has libsystemd, else to syslog; a record that cannot be written is a warning "
            "there and on standard error"},
       }},
      {"Hooks",
       {
           {"hooks.d", nullptr,
            "in the base directory: the executables there run one after another, in the byte "
            "order of their names, after create, set, delete, add-ca, remove-ca, repair or "
            "apply changed the registry (not after a dry run, nor with --no-hooks), before "
            "certset exits; certsvc runs them too, for each request it applies (see certsvc(8)). "
            "Only names of letters, digits, '_' and '-' run (no name with a dot, such as an "
            "editor's backup or NAME.dpkg-old), only regular executable files, never a link; a "
            "hook, hooks.d and the base directory must belong to root or the registry's owner "
            "and be writable by nobody else, or the hook is skipped with a warning naming owner "
            "and mode. A set owner's command, which the service carries out, runs none: the "
            "service runs them"},
           {"standard input", nullptr,
            "one JSON object a line for each entry that the command made or took away, in "
            "order: set, path and id (also as set_encoded, path_encoded and id_encoded; set "
            "null for a path that no set has), change \"+\" or \"-\", and seq, the audit "
            "record of that enable or disable (certset's own in server mode, the service's in "
            "client mode); then the end of input"},
           {"environment", nullptr,
            "only CERTSET_EVENT (the command's name, \"request\" when certsvc runs it), "
            "CERTSET_BASE, CERTSET_PATHS (the changed set paths, encoded, separated by "
            "spaces), CERTSET_SEQ (the command's audit record), PATH and LANG; no descriptor "
            "beyond standard input, output and error; started in /"},
           {"the end", nullptr,
            "a hook still running after 30 seconds is killed with its process group; its "
            "output goes to standard error as \"certset: hook NAME: LINE\", a failure as a "
            "warning, and each hook's end is a hook record in the audit log; none of it "
            "changes certset's exit status or undoes the change"},
       },
       "",
       true},
      {"Files",
       {
           {"$VEVARODEROV_BASE/cert_set.conf", nullptr,
            "the set file: one group per set with its path, uid and member lists; ids in "
            "encoded form"},
           {"$VEVARODEROV_BASE/cert_set.conf.lock", nullptr,
            "the registry lock; a process holds it while the registry is open"},
           {"$VEVARODEROV_BASE/properties.conf", nullptr,
            "the installed certificates: one group per encoded id, with its type (cert, ca or "
            "trusted)"},
           {"$VEVARODEROV_BASE/certs/", nullptr,
            "the certificate root: each set's directory function/actor/service/index, with an "
            "entry per enabled id"},
           {"/run/certsvc/certsvc.sock", nullptr,
            "the certificate service's socket, in the service's own directory; "
            "$VEVARODEROV_BASE/certsvc.sock when VEVARODEROV_BASE is set"},
           {"$VEVARODEROV_BASE/hooks.d/", nullptr, "the hooks run after each change (see HOOKS)"},
           {"$VEVARODEROV_BASE/audit.log", nullptr,
            "the audit log (see AUDIT LOG), with its rotated files audit.log.1 and on"},
       },
       "",
       true},
      {"JSON output",
       {
           {"every id and set name", nullptr,
            "comes twice: KEY, the bytes as text (valid UTF-8 as it is, any other byte as "
            "\\u00XX, its Latin-1 reading, which two different ids can share), and "
            "KEY_encoded, the registry's encoded form, which names the same bytes and which "
            "--encoded takes back; a list of ids likewise as KEY and KEY_encoded"},
           {"list", nullptr,
            "{\"sets\": [{name, path, uid, cert, ca, trusted}]}, the lists as counts, null for "
            "a list the set does not have"},
           {"show", nullptr,
            "{name, path, uid, cert, ca, trusted, function}, the lists as arrays of ids or null"},
           {"certs, kind", nullptr,
            "{\"certs\": [{id, kinds}]} and {id, kinds}, kinds an array of \"cert\", \"ca\", "
            "\"trusted\""},
           {"in-use", nullptr, "{id, in_use}"},
           {"create", nullptr, "{set: {as show, without function}, operations, service_updated}"},
           {"set", nullptr, "{name, dry_run, operations, service_updated}"},
           {"operations", nullptr,
            "[{action: \"enable\" or \"disable\", kind, id, path}], in the order of the "
            "commit"},
           {"remove, delete", nullptr, "{removed} and {deleted, path, operations}"},
           {"save", nullptr, "{saved}, the number of sets"},
           {"add-ca, remove-ca", nullptr,
            "{id, action, complete, sets: [{name, path, status}]}, status one of \"changed\", "
            "\"unchanged\", \"failed\", \"not_reached\""},
           {"check", nullptr,
            "{ok, sets: [{name, path, directory, state, missing: [{id, entry}], not_files: [{id, "
            "entry, type}], stray}], unclaimed: [{path, directory, entries}], "
            "unsafe_directories: [{path, directory, uid, mode}], temp_files, lacking_ca: [{name, "
            "path, ids}], interrupted_commits: [{pid, command, time, paths}], "
            "service_journal_pending}, state one of \"ok\", \"differs\", \"no_directory\", "
            "\"bad_path\""},
           {"repair", nullptr,
            "{dry_run, complete, actions: [{action, set, kind, id, entry, path, reason, next, "
            "done}], unclaimed, service_updated}, action one of \"enable\", \"disable\", "
            "\"prune\", \"give_to_root\", \"remove\", \"leave\"; a leave action has its reason "
            "and the next step"},
           {"history", nullptr,
            "one record object a line, with every field of the record (see AUDIT LOG)"},
           {"apply", nullptr,
            "{file, file_sha256, dry_run, changed, complete, unchanged, sets: [{action, name, "
            "path, old_path, uid, added: {cert, ca, trusted}, removed: {cert, ca, trusted}, "
            "lists_made, status, operations, service_updated}]}, action one of \"create\", "
            "\"update\", \"replace\", \"remove\", status one of \"planned\", \"applied\", "
            "\"failed\", \"not_reached\"; changed is true when a set was changed (in a dry run, "
            "would be); every id list also as KEY_encoded, path and names likewise"},
           {"init", nullptr,
            "{base, properties, set_file, cert_root, cert_ids, ca_ids, trusted_ids, group}"},
           {"--version", nullptr, "{version}"},
       },
       "With --json a command prints one JSON object on one line; errors stay text on standard "
       "error.",
       true},
      {"Recovery",
       {
           {"a set file that does not load", nullptr,
            "(\"Failed to open file ...\", \"Error decoding conf file\"): every command "
            "refuses it and changes nothing. Keep a copy (cp cert_set.conf cert_set.conf.damaged), "
            "then put back the last good copy, or write a set file without sets (the line "
            "'# certificate sets'), and run 'certset check': it lists the directories that no "
            "set claims and what each holds, from which the sets can be made again with "
            "'create' and 'set'; 'certset --server UID repair --prune' then removes what is "
            "left over. An empty or NUL-holding set file is always damage (a power cut, a "
            "truncation), never an empty registry."},
           {"a crash between enabling and saving", nullptr,
            "'certset check' shows each set whose directory differs, 'certset repair --dry-run' "
            "what would be done, 'certset repair' does it (through the service, or with "
            "--server UID directly)."},
           {"a properties file that does not load", nullptr,
            "'certset --verbose list' names the group that fails; fix or remove that group."},
           {"a busy registry (exit status 3)", nullptr,
            "another process holds the lock: wait, raise VEVARODEROV_LOCK_TIMEOUT_MS, or end it."},
       },
       "",
       true},
      {"Apply",
       {
           {"path", "F/A/S[/N]",
            "function/actor/service, each part an encoded portable name; with the index N the "
            "set must be at that path, without it any index will do (a new set gets the one "
            "that 'create' would give it; a file index it would not get is refused)"},
           {"uid", "UID",
            "the owner; a set that exists with another one is refused (or replaced with "
            "--replace), and a new set must be the caller's (or --server UID's)"},
           {"cert, ca, trusted", "IDS",
            "encoded ids, each ended by ';'; an empty value is an empty list, and a list left "
            "out is left as it is (a new set then has none, or every CA for a client event "
            "set)"},
           {"all-ca", "true|false",
            "for a client event set only: true (the default) keeps its ca list every CA of the "
            "properties file, as 'create' and 'add-ca' do; false makes it the file's ca list, "
            "and 'check' then names the CAs it lacks"},
       },
       "'certset export' writes and 'certset apply' reads a desired-state file: a key file "
       "with one group per set, named after the set in the registry's encoded form (the bytes "
       "A-Z, a-z, 0-9, '.', '_' and '-' as they are, any other as %XX), as are each part of a "
       "path and each id, so that every byte comes back as it was. Lines starting with '#' "
       "are comments. A key that is not one of those below, a key or set given twice, or a "
       "value that does not read, is a bad line: apply names it as FILE:LINE and changes "
       "nothing. A fleet keeps one such file in version control, exports it once from a "
       "reference machine and lets its configuration tool run 'certset apply --dry-run FILE' "
       "(exit status 0: ok, 1: changes to make), then 'certset apply FILE' (0: changed, 2: "
       "failed). A complete file:",
       true,
       "# certificate sets of the web front ends\n"
       "[http-client]\n"
       "path=event/client/http\n"
       "uid=0\n"
       "\n"
       "[mail-client]\n"
       "path=event/client/smtp/0\n"
       "all-ca=false\n"
       "ca=corp-root;partner%2Fca%232;\n"
       "\n"
       "[web-server]\n"
       "path=web/server/https\n"
       "cert=device-key;web%20server%20cert;\n"
       "trusted=\n"
       "\n"
       "[caf%C3%A9-backend]\n"
       "path=web/client/backend\n"
       "trusted=update-server;ftp.example.org%3A21;"},
      {"Non-root use",
       {},
       "Root makes the registry and runs the service for the set owners' group:\n\n"
       "VEVARODEROV_GID_CERT=GID certset init /var/lib/vevaroderov --properties FILE; certsvc "
       "--socket-group certowners\n\n(GID: the number of the group certowners.) "
       "A member of certowners then creates, changes, removes and deletes sets of its own with "
       "certset as root does ('certset create NAME FUNCTION ACTOR SERVICE', 'certset set NAME "
       "...'): certset sends each such change whole to certsvc, which makes it for the member "
       "once it has checked that the member owns the set's record and directory, and records it "
       "in the audit log with the member's uid and pid. Only root and the service's user write "
       "the registry's files; the directories on the way to a set (event/, event/client/) are "
       "made by the service, root's with mode 0755, so 'certset check' is clean for every party. "
       "A member's check looks at its own sets, and its history reads the audit log, which the "
       "registry's group (certowners) may read but not write. Root's tools refuse a set file or "
       "properties "
       "file that another user owns or that a group or others may write; 'certset --server 0 "
       "repair' run by root takes such a registry back. 'init --group' is withdrawn.",
       true},
  };
  // The example under Apply shows the encoding at work. In partner%2Fca%232 the escape %2F is '/',
  // %23 is '#' and the last 2 stands for itself, so the id is partner/ca#2; caf%C3%A9 holds the
  // two UTF-8 bytes of one accented letter. The file ends each id with ';' while --cert, --ca and
  // --trusted separate ids with ','. The encoded form holds neither character, so a split at
  // either is exact, and an edited example has to keep such bytes escaped.
  return sections;
}

// A row gives, in order, the name, the handler, the synopsis, the least and the most arguments, a
// summary, a description, the options, the examples and the flags; a row without flags, such as
// list, leaves them off. The counts are not derived from the synopsis, so the two have to be
// changed together: create names four arguments and has 4 and 4, init has [DIR] with 0 and 1,
// export has [NAME]... with 0 and 1 << 20, which is 1048576. Parser::check_counts goes by the
// numbers, decode_arguments by the words.
const std::vector<CommandDef> &command_table() {
  static const std::vector<CommandDef> commands = {
      {"init",
       run_init,
       "[DIR] [--properties FILE]",
       0,
       1,
       "create a new, empty registry",
       "Creates a registry in DIR (default: the base directory of --root or VEVARODEROV_BASE): "
       "the directory, its certificate root certs/, a set file without sets, and the properties "
       "file, "
       "copied from FILE or left empty (a properties file already there is kept when no FILE is "
       "given). The new registry is then opened once, so that a properties file that does not "
       "load is found now; init then takes back the files and directories it made, and puts "
       "back a properties file it replaced. It does the same when INT, TERM or HUP arrive "
       "before it is done (while it waits for the registry lock, say), and then ends as that "
       "signal ends it.\n\n"
       "A DIR that already holds a set file is refused.\n\n"
       "The registry's files are root's (the set file and its lock file 0644): set owners "
       "change their sets through certsvc (see NON-ROOT USE). --group, which made a registry "
       "that a group could write, is withdrawn and refused.",
       {{"--properties", "FILE", "copy the properties file from FILE"},
        {"--group", "GROUP", "withdrawn: refused (see NON-ROOT USE)"}},
       {{"certset init /tmp/registry --properties examples/properties.conf",
         "a registry in /tmp/registry that knows the ids of the example properties file"},
        {"certset --root /tmp/registry init", "the same, with an empty properties file"}},
       kChangesRegistry | kRecordedAsCommand},
      {"list",
       run_list,
       "",
       0,
       0,
       "list every certificate set",
       "Prints every registered set, sorted by name, with its path, its owner uid and the number "
       "of ids in its cert, ca and trusted lists. A list that the set does not have is shown as "
       "'-' (JSON: null), which is not the same as an empty list (0).",
       {},
       {{"certset list", "the sets of the registry in VEVARODEROV_BASE"},
        {"certset --root /tmp/registry --json list", "the same as JSON"}}},
      {"show",
       run_show,
       "NAME",
       1,
       1,
       "show one set with its member lists",
       "Prints the set's path, owner uid and function (the path up to its first '/'), and its "
       "three member lists in stored order. A list the set does not have reads 'none' (JSON: "
       "null); an empty list reads 'empty' (JSON: []).",
       {},
       {{"certset show http-client", "everything about the set http-client"}},
       kNamesSet},
      {"certs",
       run_certs,
       "[--all]",
       0,
       0,
       "list the known cert ids, or every id, with their kinds",
       "Prints every id that the properties file lists as a cert, sorted, with every kind it is "
       "known as (an id may be a cert and a ca at once). The registry lists only the cert kind; "
       "with --all, certset reads the properties file itself and lists every id in it, of "
       "whatever kind.",
       {{"--all", nullptr, "every id of the properties file: cert, ca and trusted"}},
       {{"certset certs", "the cert ids that sets may hold in their cert lists"},
        {"certset certs --all", "also the CAs and trusted ids the machine knows"}}},
      {"kind",
       run_kind,
       "ID",
       1,
       1,
       "tell which kinds an id is known as",
       "Prints which of cert, ca and trusted the id is known as. Exit status 0 when it is known "
       "as one of them at least, 1 when it is known as none, 2 on trouble.",
       {},
       {{"certset kind corp-root", "'corp-root: ca' for a CA"}}},
      {"create",
       run_create,
       "NAME FUNCTION ACTOR SERVICE",
       4,
       4,
       "create a new set and commit it",
       "Creates the set NAME with the path FUNCTION/ACTOR/SERVICE/N, N the smallest index free "
       "under that base, prepares its directory below the certificate root and commits it, "
       "which enables its members. ACTOR is client or server. A client event set (a base that "
       "contains event/client/http, event/client/smtp or event/client/ftp) starts with every "
       "known CA; any other set starts with no lists at all.\n\n"
       "A set whose directory could not be made is still registered and committed; certset then "
       "says so and exits with status 2 (--verbose shows the library's reason).",
       {},
       {{"certset create http-client event client http",
         "a client event set at event/client/http/0 holding every CA"},
        {"certset --server 0 create web-server web server https",
         "a server set at web/server/https/0, made by the certificate service"}},
       kChangesRegistry | kNamesNewSet | kRecordedAsCommand},
      {"set",
       run_set,
       "NAME [--cert IDS] [--ca IDS] [--trusted IDS] [--no-cert] [--no-ca] [--no-trusted] "
       "[--dry-run]",
       1,
       1,
       "replace member lists of a set and commit the change",
       "Replaces the set's lists of the given kinds and commits the change: every id that left "
       "a list is disabled for the set's path, every id that joined one is enabled. IDS is a "
       "comma-separated list of ids; an empty IDS (\"\") gives an empty list, and --no-KIND "
       "takes the list away (none). Inside an id, write a comma as \\, and a backslash as \\\\. "
       "Every id must be known for its kind: an unknown id is named and refused (code 13), and "
       "nothing is changed. An id given twice is kept once.\n\n"
       "The operations are printed in the order in which the commit queues them: every removal "
       "(cert, ca, trusted, with the set's path) before every addition. With --dry-run they are "
       "printed and nothing is committed.\n\n"
       "With --server UID the commit enables and disables directly, and goes on past a step "
       "that fails. set then syncs each set directory that the commit changed and compares "
       "it with the operations: 'applied directly' is printed only when every enabled id has "
       "its entry, a regular file, and every disabled id has none. Otherwise set names each "
       "id that is missing or left over, suggests 'repair' and exits with status 2; the set "
       "file holds the change.",
       {{"--cert", "IDS", "the new cert list"},
        {"--ca", "IDS", "the new ca list"},
        {"--trusted", "IDS", "the new trusted list"},
        {"--no-cert", nullptr, "take the cert list away"},
        {"--no-ca", nullptr, "take the ca list away"},
        {"--no-trusted", nullptr, "take the trusted list away"},
        {"--dry-run", nullptr, "print the operations only; change nothing"}},
       {{"certset set web-server --cert device-key --trusted \"\"",
         "the cert list becomes device-key alone, the trusted list an empty list"},
        {"certset set http-client --ca corp-root --dry-run",
         "what keeping only corp-root as CA would disable, without doing it"}},
       kChangesRegistry | kNamesSet | kRecordedAsCommand},
      {"remove",
       run_remove,
       "NAME",
       1,
       1,
       "take a set out of the registry and the set file",
       "Takes the set out of the registry and saves the set file without it. Nothing is "
       "disabled and its directory stays, which 'check' then reports as claimed by no set and "
       "'repair --prune' in server mode removes; 'delete' in server mode deletes a set for "
       "good.",
       {},
       {{"certset remove old-set", "forget old-set"}},
       kChangesRegistry | kNamesSet | kRecordedAsCommand},
      {"delete",
       run_delete,
       "NAME",
       1,
       1,
       "delete a set for good",
       "Deletes the set: removes its directory, disables its members, takes it out of the "
       "registry and rewrites the set file. Only the certificate service may do this: without "
       "--server the library refuses (code 13).",
       {},
       {{"certset --server 0 delete web-server", "delete web-server with its directory"}},
       kChangesRegistry | kNamesSet | kNeedsServer | kRecordedAsCommand},
      {"save",
       run_save,
       "",
       0,
       0,
       "rewrite the set file from the registry",
       "Rewrites the set file from the registry as loaded. Keys the library does not know and "
       "groups that hold no set are dropped.",
       {},
       {{"certset save", "normalise the set file"}},
       kChangesRegistry | kRecordedAsCommand},
      {"add-ca",
       run_add_ca,
       "ID",
       1,
       1,
       "add a CA to every client event set",
       "Adds the CA id to every client event set that lacks it, committing each changed set in "
       "turn. An id that the properties file does not list as a CA is refused (code 13), as "
       "'set --ca' refuses it, so that a typo reaches no set; with --force it is shared anyway "
       "and counts as a CA from then on. Prints, for each client event set in the order of the "
       "walk, whether it was changed, already held the id, or where the walk stopped at a "
       "failure; the sets after that one are not reached.",
       {{"--force", nullptr, "share an id that the properties file does not list as a CA"}},
       {{"certset add-ca partner-root", "every client event set trusts partner-root"}},
       kChangesRegistry | kTakesCaId | kRecordedAsCommand},
      {"remove-ca",
       run_remove_ca,
       "ID",
       1,
       1,
       "take a CA out of every client event set",
       "Takes the CA id out of every client event set that holds it, committing each changed "
       "set in turn; a set whose only CA it was keeps an empty CA list. The id stays known as a "
       "CA. Prints the same report as 'add-ca'.",
       {},
       {{"certset remove-ca partner-root", "no client event set trusts partner-root any more"}},
       kChangesRegistry | kTakesCaId | kRecordedAsCommand},
      {"in-use",
       run_in_use,
       "ID",
       1,
       1,
       "tell whether a set other than the client event sets holds an id",
       "Exit status 0 when a set that is not a client event set holds the id in any of its "
       "lists, 1 when none does, 2 on trouble (no registry, for one): 'certset in-use ID || "
       "...' acts only on a real no when written 'certset in-use ID; [ $? = 1 ] && ...'.",
       {},
       {{"certset in-use corp-root && echo needed",
         "is corp-root needed beyond the client sets?"}}},
      {"check",
       run_check,
       "",
       0,
       0,
       "compare the sets with their directories",
       "For every set, compares the ids it holds with the entries of its directory "
       "<root><path>/ below the certificate root. An enabled id has an entry named after the "
       "encoded id: the bytes A-Z, a-z, 0-9, '.', '_' and '-' as they are, every other byte as "
       "%XX in upper-case hex, a regular file as enabling makes it. Lists every id whose entry "
       "is missing, every member's entry that is a directory, a link, a FIFO or anything else "
       "but a regular file, and every entry that no member explains.\n\n"
       "It also walks the certificate root, without following links below it, and lists every "
       "directory at the depth of a set (function/actor/service/index) or deeper that no set "
       "needs: one that is no set's directory, holds none below it and lies on the way to "
       "none, with its entries, as a failed 'create' or a 'remove' leaves it. It lists the "
       "directories above a set's service directory (its function and actor) that belong to "
       "anyone but root, the service's user or the certificate root's owner, or that group or "
       "others may write, as an "
       "earlier version left them: their owner could rename another owner's set directory. "
       "And it lists the temp files that killed saves left beside the set file: regular files "
       "named after it with a dot and six capital letters or digits (cert_set.conf.AB12CD), "
       "which the library never removes, since a name cannot tell them from a copy that "
       "someone made.\n\n"
       "It also lists each client event set that lacks a CA the properties file lists (a CA "
       "added to the file after the set was made), with the 'add-ca' command that shares it.\n\n"
       "Exit status 0 when everything matches, 1 when anything differs ('repair' puts it "
       "right), 2 on trouble.",
       {},
       {{"certset check", "does every set's directory show what the set holds?"}}},
      {"repair",
       run_repair,
       "[--dry-run] [--prune]",
       0,
       0,
       "make every set's directory hold what its lists enable",
       "Puts right what 'check' finds, as a crash between enabling and saving or a set file "
       "that could not be written leaves it: every member whose entry is missing is enabled, "
       "and every entry that no member explains is disabled. With --server UID the enabling "
       "functions are called directly; otherwise one request per set goes to the certificate "
       "service, as a commit sends it. The set file is never changed: the directories follow "
       "the registry as it was saved.\n\n"
       "A member's entry that is a link, a FIFO or a socket is disabled and enabled again, "
       "which puts a regular file in its place. The temp files of killed saves are removed, "
       "each printed as 'remove' (in either mode: the set file's directory is the "
       "administrator's). With --server UID the directories on the way to sets that 'check' "
       "lists are given back to root, mode 0755, without following a link; without it they "
       "are listed and left.\n\n"
       "With --server UID a set whose directory is missing gets it, made as 'create' makes "
       "it ('make directory'), and its members enabled in it.\n\n"
       "Each action is printed. An entry that names no id, a directory at a member's entry, a "
       "set whose path is refused or (without --server UID) whose directory is missing, and a "
       "CA that a client event set lacks (with the 'add-ca' that adds it: repair never changes "
       "the set file) cannot be repaired; they are listed as such and make the exit status 1, "
       "as they make check's. A certificate root that is a link of a set owner is refused "
       "(exit status 2). Directories that no set needs are "
       "left alone unless --prune is given, which removes them with their entries (server "
       "mode only); a directory that is a set's, or lies on the way to one, is never pruned, "
       "whatever the depth of the set's path. With --dry-run the exit status is 0 when there is "
       "nothing to do and 1 when there is. A second run finds nothing to do.",
       {{"--dry-run", nullptr, "print the actions only; change nothing"},
        {"--prune", nullptr, "also remove the directories that no set needs (needs --server)"}},
       {{"certset repair --dry-run", "what a repair would enable and disable"},
        {"certset --server 0 repair --prune",
         "repair directly, and remove the directories of sets that are gone"}},
       kChangesRegistry | kRecordedAsCommand},
      {"history",
       run_history,
       "[--set NAME|--path PATH] [--id ID] [--uid UID] [--since TIME] [--until TIME] "
       "[--follow|--verify]",
       0,
       0,
       "show who changed which set, and check that the record is untouched",
       "Prints the records of the audit log, audit.log in the base directory (with its rotated "
       "files audit.log.1 and on), oldest first: every enable, disable and undo that the "
       "certificate service made or refused for a client, with the client's uid and pid, and "
       "every command of certset that changes the registry, with its arguments and outcome (in "
       "server mode also each enable and disable it made, with its own uid and pid). Changes "
       "that a program makes through the library alone are not recorded. The filters narrow "
       "the records and combine: --set NAME takes the records that name the set and those of "
       "the paths it had; TIME is RFC 3339 (2026-01-31T12:00:00Z) or a date, UTC. With --json "
       "each record is printed with all its fields, an id or path also in its encoded form "
       "(id_encoded, path_encoded), from which the bytes come back whole. Exit status 0 when "
       "records were printed, 1 when none matched, 2 when there is no log or it cannot be "
       "read. With --follow the matching records are printed, then each new one as a writer "
       "appends it, across rotation, until SIGINT or SIGTERM (exit status 0); with --json, one "
       "JSON object a line. Reading takes no lock, so no reader stops a writer.\n\n"
       "Each record carries the SHA-256 of the line before it (prev) and a number counting the "
       "records (seq), across rotation. --verify checks the chain and names the first line "
       "that was edited, deleted, inserted or moved; a line that a crash cut short is named as "
       "such and does not break the chain. Exit status 0 when the chain holds, 1 when it was "
       "broken, 2 when there is no log or it cannot be read.",
       {{"--set", "NAME", "the records of one set"},
        {"--path", "PATH", "the records of one set path"},
        {"--id", "ID", "the records of one id"},
        {"--uid", "UID", "the records made by or for one uid"},
        {"--since", "TIME", "records from TIME on"},
        {"--until", "TIME", "records up to TIME"},
        {"--follow", nullptr,
         "then print each new record as it is appended, until interrupted (--json: one object "
         "a line)"},
        {"--verify", nullptr, "check the chain instead of printing records"}},
       {{"certset history --set http-client", "who changed what http-client delivers"},
        {"certset --json history --follow --set http-client",
         "a stream of http-client's changes, for a script to read"},
        {"certset history --verify", "has anyone edited the audit log?"}}},
      {"export",
       run_export,
       "[NAME]...",
       0,
       1 << 20,
       "write the sets as a desired-state file",
       "Writes every set, or the sets named, to standard output as a desired-state file that "
       "'apply' takes back (see APPLY in certset(1) for its form): a group per set with its "
       "path, owner and member lists, every name, path part and id in the registry's encoded "
       "form, so that any byte comes back as it was, after a comment header that says what "
       "wrote it, from which registry and when. A client event set that holds every CA the "
       "machine knows is written with all-ca=true, so that the machine that applies the file "
       "gives it every CA that machine knows. 'certset export > state.conf; certset apply "
       "state.conf' changes nothing and exits 0.",
       {},
       {{"certset export > state.conf", "the whole registry as a desired-state file"},
        {"certset export http-client web", "two sets only"}}},
      {"apply",
       run_apply,
       "FILE [--dry-run] [--prune] [--replace]",
       1,
       1,
       "bring the registry to a desired-state file",
       "Reads the desired-state file FILE ('-' for standard input), works out in full what "
       "it takes to bring the registry to it, prints that plan and carries it out. A set of "
       "the file that does not exist is created (the registry picks its index, as 'create' "
       "does) and committed with its lists; a set that exists gets exactly the file's lists: "
       "a list left out of its group is left as it is, an empty value empties it, and the "
       "order of the ids does not count. Sets that the file does not name are left alone "
       "unless --prune is given.\n\n"
       "Before anything changes, every id is checked against the properties file: an unknown "
       "id, a line that cannot be read, a set whose path or owner is not the file's (without "
       "--replace), or an owner other than the one a new set would get (the caller's uid, or "
       "the UID of --server) refuses the whole file; each problem is named with FILE:LINE and "
       "nothing is changed.\n\n"
       "The plan has a line per set (create, update, replace or remove, with its path), then "
       "each id that joins (+) or leaves (-) a list. The steps run in a fixed order, the "
       "removals first and then the sets by name, each set one commit (a replace is a "
       "removal, then a creation). A failure part way names the set and stops: the sets "
       "before it stay committed, the rest are untouched, and running apply again finishes "
       "the work. Each set applied is recorded in the audit log as an 'apply' command with "
       "the file's SHA-256 (file_sha256); a run that changes nothing writes no record. A set "
       "owner's changes go to the certificate service, as its 'create' and 'set' do, and its "
       "--prune takes out only its own sets. apply compares the registry with the file, not "
       "the set directories: 'check' and 'repair' look after those.\n\n"
       "Exit status 0 when the registry matches the file, whether or not this run changed "
       "it; 2 on trouble. With --dry-run the plan is printed and nothing is committed: exit "
       "status 0 when the registry already matches, 1 when there is something to do.",
       {{"--dry-run", nullptr, "print the plan only; change nothing"},
        {"--prune", nullptr,
         "also remove the sets that the file does not name ('delete' in server mode, "
         "'remove' otherwise)"},
        {"--replace", nullptr,
         "remove and create again a set whose path or owner is not the file's"}},
       {{"certset apply --dry-run state.conf", "what it would take; exit status 1 if anything"},
        {"certset --server 0 apply --prune state.conf",
         "exactly the sets of state.conf, made by the certificate service"}},
       kChangesRegistry | kRecordedPerSet},
      {"help",
       run_help,
       "[COMMAND]",
       0,
       1,
       "show help for certset or for one command",
       "Prints the help of the command, or of certset when no command is given. "
       "'certset COMMAND --help' does the same.",
       {},
       {{"certset help set", "the options of 'set'"}}},
  };
  // Invocation::command and UsageError::command point at rows of this vector, so it has to stay
  // constant and must not be rebuilt while a parsed command line is in use. The flags reach beyond
  // the parser: without kChangesRegistry CommandHooks runs no hooks after a command, and
  // kNamesNewSet, which the create row carries, lets it report a new set even when no entry was
  // made in it. A new command that changes the registry but lacks the first flag would pass the
  // hooks by without a word.
  return commands;
}

// Gives the part of the synopsis that names arguments, found by cutting at the first bracket that
// opens an option. "NAME [--cert IDS] ..." becomes "NAME", "[DIR] [--properties FILE]" becomes
// "[DIR]", and "[NAME]..." stays whole because its bracket is not followed by a dash. The result
// keeps brackets and dots, as the "missing argument" message quotes it; positional_arguments
// strips them for callers that need bare names.
std::string positional_synopsis(const CommandDef &command) {
  const std::string arguments = command.arguments;
  // A synopsis that opens with an option has no space before that bracket, so the search below
  // would miss it and find the second option instead. For repair, "[--dry-run] [--prune]" would
  // come out as "[--dry-run]" and be read as an argument. certs, repair and history take this way
  // out.
  if (arguments.rfind("[-", 0) == 0) return "";
  // When no option follows, find gives npos and substr returns the whole text, as for create; an
  // empty synopsis, as for list, stays empty. Everything from the first option on is dropped, so a
  // row has to write its arguments before its options: in "[DIR] [--x] NAME" the word NAME would
  // be lost, and --encoded would not decode it.
  return arguments.substr(0, arguments.find(" [-"));
}

// Splits the synopsis at its spaces into bare names, in the order in which the arguments are
// typed. "NAME FUNCTION ACTOR SERVICE" gives those four, "[DIR]" gives DIR and "[NAME]..." gives
// NAME once. Parser::decode_arguments pairs entry i with argument i and decodes only what is
// called ID or NAME, so for create the first argument is decoded and the other three are left as
// typed. Renaming an argument in a synopsis can therefore change how --encoded treats it. How
// often the last name may repeat is told by repeats_last_argument, not here.
std::vector<std::string> positional_arguments(const CommandDef &command) {
  std::vector<std::string> out;
  const std::string synopsis = positional_synopsis(command);
  size_t start = 0;
  // An empty synopsis never enters the loop, so list, save, check and the commands that have
  // options alone give an empty vector. In contrast to decoded_id_list, the test is a plain <, as
  // nothing is left to look at once start reaches the end.
  while (start < synopsis.size()) {
    size_t end = synopsis.find(' ', start);
    // The last word has no space after it and runs to the end. In the synopsis of create, which is
    // 27 characters long, SERVICE begins at 20 and gets 27 as its end; start then becomes 28 and
    // the loop stops.
    if (end == std::string::npos) end = synopsis.size();
    // Still carries its notation at this point, such as "[DIR]" or "[NAME]..."; the steps below
    // take it off from the outside inwards.
    std::string word = synopsis.substr(start, end - start);
    // "[NAME]...": any number of NAME.
    if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0)
      word.resize(word.size() - 3);
    // Has to come after the dots are gone: "[NAME]..." is 9 characters, loses three to become
    // "[NAME]", and only then ends in ']', so that the brackets come off and NAME is left. In the
    // other order the last character would be a dot, the brackets would stay, and the word would
    // be dropped by the test that follows.
    if (word.size() > 1 && word.front() == '[' && word.back() == ']')
      word = word.substr(1, word.size() - 2);
    // Two spaces in a row give an empty word, and a '[' that is not closed within the same word is
    // still there; neither is a name. An optional argument therefore has to be written as one word
    // in its brackets, as [DIR] and [COMMAND] are.
    if (!word.empty() && word.front() != '[') out.push_back(word);
    // Steps over the space that ended the word. After the last word this goes one past the end,
    // which the loop test takes as done.
    start = end + 1;
  }
  // May be shorter than the list of arguments given, since a repeating name is entered once; a
  // caller that walks the arguments has to check repeats_last_argument before it reads past the
  // end.
  return out;
}

// Tells whether the row lists the option among its own; global options are not looked at, so
// takes("--json") is false for a command even though the parser accepts --json with it.
// Invocation::has and value end the process when this is false, so renaming an option in a row
// needs the same change wherever a handler asks for it. given_if_taken answers false instead, and
// a rename goes unnoticed there: CommandHooks asks it for "--dry-run", which the rows of set,
// repair and apply list.
bool CommandDef::takes(std::string_view option) const {
  // Compares the whole name with its dashes, so "dry-run" does not match "--dry-run". The lists
  // are short and a command is asked a few times in a run, so a plain walk will do.
  for (const OptionDef &own : options)
    if (option == own.name) return true;
  return false;
}

// Tells whether the last argument may be given any number of times, which a synopsis marks with
// "..." at its end. Of the rows above only export does so, with "[NAME]...".
// Parser::decode_arguments needs it to go on past the last name: for "--encoded export a%2Cb c"
// there is one name and two arguments, and both are decoded as NAME. The upper bound on the count
// is not taken from the dots but from the row's own maximum.
bool repeats_last_argument(const CommandDef &command) {
  // Looks at the cut synopsis and not at the row's full text, so that dots which belong to an
  // option further on do not count for the arguments.
  const std::string synopsis = positional_synopsis(command);
  // The size test comes first because size() - 3 would wrap around for a shorter text, and an
  // empty synopsis is common here. It asks for more than three characters, so that the dots have
  // to follow some name.
  return synopsis.size() > 3 && synopsis.compare(synopsis.size() - 3, 3, "...") == 0;
}

// Finds the row for a command name as typed. The match is exact, with case and in full: "Show" and
// "sho" both give nullptr, and no prefix is accepted as a short form. Parser::positional calls
// this for the first positional word and turns a nullptr into the "unknown command" error, with a
// suggestion drawn from the same table.
const CommandDef *find_command(std::string_view name) {
  // The loop variable has to be a reference: the address returned is that of the row in the static
  // table, and with a copy it would dangle as soon as the function ends. The first match wins, so
  // a second row with the same name would never be reached.
  for (const CommandDef &command : command_table())
    if (name == command.name) return &command;
  // An empty name ends here too, as no row has one; "certset ''" is thus an unknown command and
  // not the same as no command at all.
  return nullptr;
}

}  // namespace certset
