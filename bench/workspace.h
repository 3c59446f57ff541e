// The registry the benchmarks currently run on: a temporary base directory
// holding the files of one shape, and the library opened on it.
#ifndef ROZEDUZARI_BENCH_WORKSPACE_H
#define ROZEDUZARI_BENCH_WORKSPACE_H

#include <string>

#include "registry_shape.h"

namespace bench {

enum class Mode { closed, client, server };

class Workspace {
 public:
  static Workspace &current();

  // Makes shape's registry the current one: written on first use into a new
  // base directory, which replaces (and removes) the previous one. The
  // base directory is made in root, or in GLib's temporary directory when
  // root is empty.
  void use(const RegistryShape &shape, const std::string &root = std::string());
  // Removes the current base directory; the library is closed first.
  void discard();

  std::string properties_file() const { return base_ + "/properties.conf"; }
  std::string set_file() const { return base_ + "/cert_set.conf"; }
  const RegistryShape &shape() const { return shape_; }

  // Puts the set file back as it was generated.
  void restore_set_file() const;
  // Opens the library in mode (reopening it when it is open in another
  // one), or closes it. Aborts the program when the registry does not load.
  void open(Mode mode);

 private:
  Workspace() = default;

  RegistryShape shape_{};
  std::string root_;
  std::string base_;
  std::string set_text_;
  Mode mode_ = Mode::closed;
};

}  // namespace bench

#endif
