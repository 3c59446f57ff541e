// What a record of the audit log holds: its keys and the values that its
// writers (certsvc, certset, the log itself) give them. Writers, readers
// (certset history, certsvc's recovery, the hooks) and tests name a field
// only through these, so that a key written is a key read.
//
// Every record: seq, time (added by the log), source, uid, pid, event,
// then the event's own fields, then prev (added by the log). An id or a
// path is written with Entry::bytes(): KEY and KEY_encoded.
#ifndef AUDIT_AUDIT_SCHEMA_H
#define AUDIT_AUDIT_SCHEMA_H

namespace audit {

namespace key {
// Put in by the log.
inline constexpr char kSeq[] = "seq";
inline constexpr char kTime[] = "time";  // UTC, RFC 3339 with microseconds
inline constexpr char kPrev[] = "prev";  // SHA-256 of the line before, hex
// Every record.
inline constexpr char kSource[] = "source";  // "certsvc", "certset", or the writing program
inline constexpr char kUid[] = "uid";        // the peer's (certsvc) or the process's
inline constexpr char kPid[] = "pid";
inline constexpr char kEvent[] = "event";    // one of event::
inline constexpr char kResult[] = "result";  // one of result::
// An operation on a set directory (event op, and recovery).
inline constexpr char kOp[] = "op";  // one of op::
inline constexpr char kId[] = "id";
inline constexpr char kPath[] = "path";
inline constexpr char kIndex[] = "index";      // its place in the request, from 0
inline constexpr char kVerdict[] = "verdict";  // the request's: one of result::
inline constexpr char kReason[] = "reason";    // why it was not applied, in words
inline constexpr char kOps[] = "ops";          // how many the request held
// A command of certset.
inline constexpr char kMode[] = "mode";  // "server" or "client"
inline constexpr char kCommand[] = "command";
inline constexpr char kArgs[] = "args";  // the command line, as strings
inline constexpr char kSet[] = "set";
inline constexpr char kStatus[] = "status";           // the exit status
inline constexpr char kError[] = "error";             // what it printed
inline constexpr char kFileSha256[] = "file_sha256";  // apply: its file's SHA-256, hex
// A set owner's change of the set file, made by certsvc.
inline constexpr char kAction[] = "action";
// The log's own records.
inline constexpr char kFile[] = "file";  // a file of the log
inline constexpr char kTo[] = "to";      // where it was moved
inline constexpr char kFirstSeq[] = "first_seq";
inline constexpr char kLastSeq[] = "last_seq";
// certsvc's recovery of a journal.
inline constexpr char kTxn[] = "txn";
inline constexpr char kRestored[] = "restored";
// The suffix of the encoded form of a field written with Entry::bytes().
inline constexpr char kEncodedSuffix[] = "_encoded";
}  // namespace key

namespace event {
inline constexpr char kOp[] = "op";            // one enable, disable or undo
inline constexpr char kRequest[] = "request";  // certsvc: a request with no op called
inline constexpr char kCommand[] = "command";  // certset: one command
inline constexpr char kRecovery[] = "recovery";
// certsvc: a set owner's change of the set file (create, set, delete).
inline constexpr char kRegistryChange[] = "registry-change";  // certsvc: a journal found at start
inline constexpr char kMovedAside[] = "moved-aside";  // a file at a log's name that was not its
inline constexpr char kGap[] = "gap";                 // records that the head names were gone
inline constexpr char kHead[] = "head";               // a head that no writer wrote, replaced
}  // namespace event

namespace op {
inline constexpr char kEnable[] = "enable";
inline constexpr char kDisable[] = "disable";
inline constexpr char kUndoEnable[] = "undo-enable";
inline constexpr char kUndoDisable[] = "undo-disable";
}  // namespace op

namespace result {
inline constexpr char kApplied[] = "applied";
inline constexpr char kUnchanged[] = "unchanged";
inline constexpr char kFailed[] = "failed";
inline constexpr char kUndone[] = "undone";
inline constexpr char kRefused[] = "refused";
inline constexpr char kDone[] = "done";  // certset: a command that succeeded
inline constexpr char kBusy[] = "busy";  // certset: the registry was locked
inline constexpr char kMovedAside[] = "moved aside";
inline constexpr char kLost[] = "lost";
inline constexpr char kReplaced[] = "replaced";
inline constexpr char kKept[] = "kept";                // recovery after the commit point
inline constexpr char kRolledBack[] = "rolled-back";   // recovery before it
inline constexpr char kNotAnEntry[] = "not-an-entry";  // an undo that found no entry
// An undo that left an entry that another committer changed meanwhile.
inline constexpr char kChangedByAnother[] = "changed-by-another";
}  // namespace result

}  // namespace audit

#endif
