// The group names of a loaded key file. A record can take a name over instead
// of copying it; the names not taken are freed with the list.
#ifndef ROZEDUZARI_REGISTRY_GROUP_NAMES_H
#define ROZEDUZARI_REGISTRY_GROUP_NAMES_H

#include <glib.h>

namespace rozeduzari {

class GroupNames {
 public:
  explicit GroupNames(GKeyFile *file) : names_(g_key_file_get_groups(file, &size_)) {}
  GroupNames(const GroupNames &) = delete;
  GroupNames &operator=(const GroupNames &) = delete;
  ~GroupNames() {
    for (gsize i = 0; i < size_; ++i) g_free(names_[i]);
    g_free(names_);
  }

  gsize size() const { return size_; }
  // nullptr once taken.
  const char *operator[](gsize i) const { return names_[i]; }
  // The caller owns the name from now on.
  char *take(gsize i) {
    char *name = names_[i];
    names_[i] = nullptr;
    return name;
  }

 private:
  gsize size_ = 0;
  char **names_;
};

}  // namespace rozeduzari

#endif
