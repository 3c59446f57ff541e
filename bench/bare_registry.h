// The floors the library is measured against: the same files read and
// written with GKeyFile alone, with no codec, no lock and no checks.
#ifndef ROZEDUZARI_BENCH_BARE_REGISTRY_H
#define ROZEDUZARI_BENCH_BARE_REGISTRY_H

#include <glib.h>

#include <memory>

namespace bench {

class BareRegistry {
 public:
  // Loads both files and reads every key the library's loader reads: the
  // ids into three tables (string hash, key and value copies), every set's
  // path, lists and uid into a table of sets. nullptr when a file does not
  // load.
  static std::unique_ptr<BareRegistry> load(const char *properties, const char *set_file);
  ~BareRegistry();
  BareRegistry(const BareRegistry &) = delete;
  BareRegistry &operator=(const BareRegistry &) = delete;

  // The set file rewritten as a commit rewrites it: load, remove every group
  // from the last to the first, add one group per set with the same keys,
  // convert to text, replace the file, set its mode. false on a failure.
  bool rewrite(const char *set_file) const;
  // Appends id to the CA list of every client event set, rewriting the file
  // after each one, as one commit per set does.
  bool share_ca(const char *id, const char *set_file);

  guint set_count() const { return g_hash_table_size(sets_); }

 private:
  BareRegistry();

  GHashTable *cert_;
  GHashTable *ca_;
  GHashTable *trusted_;
  GHashTable *sets_;
};

}  // namespace bench

#endif
