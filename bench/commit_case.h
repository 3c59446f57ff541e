// The commit that the benchmarks time: a change of one id in a set that is
// not a client event set, in client mode (the certificate service answered
// in process) or in server mode.
#ifndef ROZEDUZARI_BENCH_COMMIT_CASE_H
#define ROZEDUZARI_BENCH_COMMIT_CASE_H

#include "rozeduzari.h"
#include "workspace.h"

namespace bench {

// A CA that no set holds yet, in the form of a fingerprint: the one that the
// CA walk shares.
constexpr char kSharedCa[] = "0123456789abcdef0123456789abcdef01234567";

// The certificate service answered in process: every request applies.
void answer_in_process();

class OneIdCommit {
 public:
  // Opens the current registry in mode (client or server).
  explicit OneIdCommit(Mode mode);
  // Puts the set and the set file back as they were.
  ~OneIdCommit();
  OneIdCommit(const OneIdCommit &) = delete;
  OneIdCommit &operator=(const OneIdCommit &) = delete;

  // Takes the set's trusted id out, or puts it back, in turn, and commits.
  // false when the commit fails.
  bool run();

 private:
  CertSet *set_;
  char **original_;
  bool taken_ = false;
  int expected_update_;
};

}  // namespace bench

#endif
