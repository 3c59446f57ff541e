/*
 * Keeps one temporary registry on disk and the library's open mode in step, through a single
 * process-wide Workspace. Calling use() closes the library, drops the old directory and writes a
 * new one; open() then loads it. A directory or file that cannot be made, or a registry that does
 * not load, ends the program with status 2.
 */
#include "workspace.h"

#include <ftw.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "rozeduzari.h"

namespace bench {
namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void write_file(const std::string &path, const std::string &text) {
  GError *error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error->message);
    std::exit(2);
  }
}

bool same_shape(const RegistryShape &a, const RegistryShape &b) {
  return a.sets == b.sets && a.cas == b.cas && a.ids == b.ids && a.client_sets == b.client_sets;
}

}  // namespace

Workspace &Workspace::current() {
  static Workspace workspace;
  return workspace;
}

void Workspace::use(const RegistryShape &shape, const std::string &root) {
  // A repeated call with equal shape and root keeps the directory as it stands, edits to the set
  // file included; restore_set_file() undoes those.
  if (!base_.empty() && same_shape(shape, shape_) && root == root_) return;
  discard();
  GError *error = nullptr;
  char *base = nullptr;
  if (root.empty()) {
    base = g_dir_make_tmp("rozeduzari-bench-XXXXXX", &error);
  } else {
    // g_mkdtemp() replaces the X's in place, so base must be a writable heap copy and ends up
    // holding the real name.
    base = g_build_filename(root.c_str(), "rozeduzari-bench-XXXXXX", nullptr);
    if (g_mkdtemp(base) == nullptr) {
      g_set_error(&error, G_FILE_ERROR, g_file_error_from_errno(errno), "%s: %s", root.c_str(),
                  g_strerror(errno));
      g_clear_pointer(&base, g_free);
    }
  }
  if (base == nullptr) {
    std::fprintf(stderr, "cannot make a base directory: %s\n", error->message);
    std::exit(2);
  }
  root_ = root;
  base_ = base;
  g_free(base);
  g_setenv("VEVARODEROV_BASE", base_.c_str(), TRUE);
  shape_ = shape;
  set_text_ = set_file_text(shape);
  write_file(properties_file(), properties_text(shape));
  restore_set_file();
  g_mkdir_with_parents((base_ + "/certs").c_str(), 0755);
}

void Workspace::discard() {
  open(Mode::closed);
  if (base_.empty()) return;
  // FTW_DEPTH visits contents before their directory, so remove() finds it empty; FTW_PHYS removes
  // symbolic links without following them.
  nftw(base_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  base_.clear();
}

void Workspace::restore_set_file() const { write_file(set_file(), set_text_); }

void Workspace::open(Mode mode) {
  if (mode == mode_) return;
  if (mode == Mode::closed) {
    cert_set_destroy();
    mode_ = mode;
    return;
  }
  const int failed =
      mode == Mode::client ? cert_set_init(0) : cert_set_init_server(static_cast<int>(getuid()));
  if (failed) {
    std::fprintf(stderr, "the registry %s does not load\n", shape_.label().c_str());
    std::exit(2);
  }
  // Recorded only after a successful load.
  mode_ = mode;
}

}  // namespace bench
