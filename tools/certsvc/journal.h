// certsvc's intent journal: before a request changes any entry, the plan of
// the request (every entry it changes, with the state the entry had before
// and the state the request leaves) is written to one file in the base
// directory and synced, so that a crash or a power cut at any later point
// can be rolled back on the next start. The rules that make that sound:
//
//   1. No entry of a set directory changes before the journal that holds its
//      prior state is synced, file and directory.
//   2. A journal carries checksums over each record's header and over the
//      whole record. A record that the file ends inside (behind an intact
//      header) is void: a record is synced before anything it names
//      changes, so a torn last write changed nothing. A header or a whole
//      record that fails its checksum cannot be judged: recovery stops and
//      asks for a repair, never guessing.
//   3. The commit point is one durable write: the request's synced audit
//      record (which names its transaction), or the journal's commit mark
//      when there is no audit record. Before it, recovery rolls back; after
//      it, recovery keeps the changes. An abort mark, synced when a request
//      is taken back after its commit point (its client stopped waiting),
//      overrides it.
//   4. Rollback restores recorded prior states, only where an entry is
//      still as the request left it; it is idempotent, so that a crash
//      during recovery is recovered the same way.
//   5. "applied" is answered only after the commit point is durable, "not
//      applied" only after the rollback is.
//   6. certsvc serves nobody before recovery has finished.
//
// The file holds the records of the requests being applied, one after the
// other, all of one generation (the first one's transaction id); it is
// emptied, without a sync, whenever no request is being applied, and a new
// generation starts at offset 0. Records of an older generation behind the
// current ones are left-overs of a file that was not emptied on disk: the
// reader stops at the first one.
//
// Record: "RZJ" 1 (4 bytes), generation (u64), kind (u8: 'P' plan, 'C'
// commit mark, 'A' abort mark, 'E' end mark), transaction (u64), body
// length (u32), the first 8 bytes of the SHA-256 of those fields, body,
// the SHA-256 of all before it (32 bytes); integers little-endian. A plan's
// body: uid, pid, op count (u32 each), the set paths (u32 count, then u32
// length and bytes each), then the entries (u32 count, then per entry: set
// index u32, prior u8, after u8 (1 enabled, 0 not), id length u32 and
// bytes). Marks have an empty body.
//
// A registry change that the service makes with the library for a set owner
// is journaled as an 'R' plan: a plan's body of one set path (the set's
// directory), then the set's name (u32 length and bytes), the set's record
// in the set file before the change and the one the change saves (each: u8
// present; when present its path, u32 uid, then per kind cert, ca, trusted
// u8 listed and, when listed, u32 count and ids, each u32 length and
// bytes), and whether the set's directory is there before and after (u8
// each). Its commit point is the library's save of the set file, one
// rename: recovery reads the set file, and a record as the change saves it
// means saved, one as before means not saved (rule 3's counterpart); end
// marks work as for requests.
#ifndef ROZEDUZARI_CERTSVC_JOURNAL_H
#define ROZEDUZARI_CERTSVC_JOURNAL_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certsvc {

// A set's record in the set file, as a registry change's plan holds it.
struct SetRecord {
  bool present = false;
  std::string path;
  uint32_t uid = 0;
  // cert, ca, trusted; nullopt: no list
  std::array<std::optional<std::vector<std::string>>, 3> lists;
  bool operator==(const SetRecord &other) const {
    return present == other.present &&
           (!present || (path == other.path && uid == other.uid && lists == other.lists));
  }
  bool operator!=(const SetRecord &other) const { return !(*this == other); }
};

// What an 'R' plan holds besides its entries (of its one set path).
struct RegistryPlan {
  std::string name;
  SetRecord before;
  SetRecord after;
  bool dir_prior = true;
  bool dir_after = true;
};

// One request's plan, as recovery reads it back.
struct JournalPlan {
  struct Entry {
    uint32_t set = 0;  // index into sets
    bool prior = false;
    bool after = false;
    std::string id;
  };
  uint64_t txn = 0;
  uid_t uid = 0;
  pid_t pid = 0;
  uint32_t op_count = 0;
  std::vector<std::string> sets;
  std::vector<Entry> entries;
  bool committed = false;  // a commit mark follows
  bool aborted = false;    // an abort mark follows
  bool ended = false;      // an end mark follows: it was rolled back, nothing is left to do
  std::optional<RegistryPlan> registry;  // an 'R' plan: a registry change
};

// What a journal's bytes hold. damaged: a record that cannot be judged (rule
// 2), with why; the plans before it are read.
struct JournalContents {
  std::vector<JournalPlan> plans;
  bool damaged = false;
  std::string why;
};

// Reads a journal's bytes (any bytes: the file may be cut or damaged).
JournalContents read_journal(std::string_view bytes);

// Builds a plan's body as a request is planned: sets first, then entries.
class PlanBody {
 public:
  PlanBody(uid_t uid, pid_t pid, uint32_t op_count);
  void sets(const std::vector<std::string_view> &paths);
  void begin_entries(uint32_t count);
  void entry(uint32_t set, bool prior, bool after, std::string_view id);
  // An 'R' plan's part, after its entries.
  void registry(const RegistryPlan &plan);
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The journal file of a running certsvc, open for its whole life and locked
// (flock) so that 'certset repair' can tell that it is in use.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;
  ~Journal();

  // <base directory>/certsvc.journal.
  static std::string default_path();

  // Opens (making it, and syncing its directory, when it is not there) and
  // locks path, and reads what it holds into *bytes. false with *error set
  // when it cannot, or another process holds it.
  bool open(const std::string &path, std::string *bytes, std::string *error);
  const std::string &path() const { return path_; }

  // A transaction id that no earlier run gave out.
  uint64_t next_txn();

  // Rule 1: writes a plan record and syncs the file; only then may the
  // request change an entry. The record starts a new generation when no
  // other request's plan is open. false with *error set: the request must
  // change nothing. registry: an 'R' plan (PlanBody::registry).
  bool write_plan(uint64_t txn, const std::string &body, std::string *error, bool registry = false);
  // Rule 3: a commit or abort mark of txn, synced.
  bool mark_committed(uint64_t txn, std::string *error);
  bool mark_aborted(uint64_t txn, std::string *error);
  // Rule 4: a request rolled back is marked ended, synced, so that a plan
  // left on disk is never rolled back again over later changes of others.
  bool mark_ended(uint64_t txn, std::string *error);
  // The request's plan is no longer needed (it was answered); once none is
  // open the file is emptied, without a sync: a plan left on disk is judged
  // again by recovery, which finds its commit point or its end mark.
  void close_plan();
  // Empties the file: recovery is done. Synced when it held plans, so that
  // none is rolled back again over later changes; a void journal that comes
  // back after a power cut is void again.
  bool clear(bool sync, std::string *error);

 private:
  bool append(char kind, uint64_t txn, std::string_view body, bool sync, std::string *error);

  std::string path_;
  int fd_ = -1;
  uint64_t generation_ = 0;
  uint64_t last_txn_ = 0;
  off_t end_ = 0;
  unsigned open_plans_ = 0;
};

}  // namespace certsvc

#endif
