// Load, edit, save, reload: a registry that loaded must reach the set file
// whole, so that loading the saved file gives the same sets, with the same
// paths, uids and lists (NULL and empty lists kept apart).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_base.h"
#include "rozeduzari.h"

namespace {

// Gives the first set (in name order) every known id of each kind, or takes
// its lists away when the input's length is odd: both forms must survive the
// save.
void edit_first_set(size_t size) {
  char **names = cert_set_names();
  if (names[0]) {
    const char *first = names[0];
    for (char **name = names + 1; *name; ++name)
      if (g_strcmp0(*name, first) < 0) first = *name;
    CertSet *set = cert_set_lookup(first);
    if (size % 2) {
      cert_set_insert_cert(set, nullptr);
      cert_set_insert_trusted(set, nullptr);
    } else {
      char **ids = cert_set_get_all_cert_ids();
      if (cert_set_insert_cert(set, ids) != 0) abort();
      g_strfreev(ids);
    }
  }
  g_strfreev(names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::setup_base();
  fuzz_support::write_input(data, size);

  if (cert_set_init_server(0) == 0) {
    edit_first_set(size);
    auto before = fuzz_support::snapshot_registry();
    int service_updated = 0;
    if (cert_set_write(nullptr, nullptr, &service_updated) != 0) {
      fprintf(stderr, "a loaded registry was not saved\n");
      abort();
    }
    if (cert_set_init(0) != 0) {
      fprintf(stderr, "the saved set file does not load\n");
      abort();
    }
    if (fuzz_support::snapshot_registry() != before) {
      fprintf(stderr, "the reloaded registry differs from the saved one\n");
      abort();
    }
  }
  cert_set_destroy();
  return 0;
}
