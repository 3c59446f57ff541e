// The floors the library is measured against: the same files read and
// written with GKeyFile alone, with no lock and no checks. The bare floor
// keeps the ids as GKeyFile gives them; the codec floor also passes every id
// through the name codec, as often as the library must: every properties
// group name and set-file list element decoded on a load, every list
// element encoded on a save, each result freed.
#ifndef ROZEDUZARI_BENCH_BARE_REGISTRY_H
#define ROZEDUZARI_BENCH_BARE_REGISTRY_H

#include <glib.h>

#include <memory>

namespace bench {

enum class Floor { bare, codec };

class BareRegistry {
 public:
  // Loads both files and reads every key the library's loader reads: the
  // ids into three tables (string hash, key and value copies), every set's
  // path, lists and uid into a table of sets. nullptr when a file does not
  // load.
  static std::unique_ptr<BareRegistry> load(const char *properties, const char *set_file,
                                            Floor floor = Floor::bare);
  ~BareRegistry();
  BareRegistry(const BareRegistry &) = delete;
  BareRegistry &operator=(const BareRegistry &) = delete;

  // The set file rewritten as a commit rewrites it: load, remove every group
  // from the last to the first, add one group per set with the same keys,
  // convert to text, replace the file with its mode. false on a failure.
  bool rewrite(const char *set_file) const;
  // Appends id to the CA list of every client event set, rewriting the file
  // after each one, as one commit per set does.
  bool share_ca(const char *id, const char *set_file);

  guint set_count() const { return g_hash_table_size(sets_); }

  // The least a commit's comparison of two lists costs: each list's ids in
  // a GHashTable, and every id of the other looked up in it. The number of
  // ids that one list holds and the other lacks.
  static guint count_differences(char **old_list, char **new_list);

 private:
  explicit BareRegistry(Floor floor);
  void set_list(GKeyFile *file, const char *group, const char *key, char **list) const;

  const Floor floor_;
  GHashTable *cert_;
  GHashTable *ca_;
  GHashTable *trusted_;
  GHashTable *sets_;
};

}  // namespace bench

#endif
