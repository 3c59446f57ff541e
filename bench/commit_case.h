// The commit that the benchmarks time: a change of one id, in client mode
// (the certificate service answered in process) or in server mode. The id
// is the one trusted id of a set that is not a client event set, or one CA
// id of the first client event set, which holds every CA: a long list.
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

enum class ChangedList { trusted_of_plain_set, ca_of_client_set };

class OneIdCommit {
 public:
  // Opens the current registry in mode (client or server).
  explicit OneIdCommit(Mode mode, ChangedList list = ChangedList::trusted_of_plain_set);
  // Puts the set and the set file back as they were.
  ~OneIdCommit();
  OneIdCommit(const OneIdCommit &) = delete;
  OneIdCommit &operator=(const OneIdCommit &) = delete;

  // Takes the id out, or puts it back, in turn, and commits. false when the
  // commit fails.
  bool run() {
    edit();
    return commit();
  }
  // The two halves of run: the caller's copy of the set and change of its
  // list, then cert_set_write of the pair, which frees the copy.
  void edit();
  bool commit();

  // The list as it is before and after the id goes.
  char **original() const { return original_; }
  char **shortened() const { return shortened_; }

 private:
  void insert(char **list) const;

  const ChangedList list_;
  CertSet *set_;
  char **original_;
  // original_ without its middle element.
  char **shortened_;
  bool taken_ = false;
  CertSet *before_ = nullptr;
  int expected_update_;
};

}  // namespace bench

#endif
