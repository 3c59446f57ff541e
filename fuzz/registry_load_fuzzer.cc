// The loader over an arbitrary properties file and set file: whatever the
// files hold, init and destroy must neither crash nor leak, and the loaded
// registry must answer its queries.
#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_base.h"
#include "rozeduzari.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::setup_base();
  fuzz_support::write_input(data, size);

  if (cert_set_init(0) == 0) {
    char **names = cert_set_names();
    if (g_strv_length(names) != cert_set_size()) abort();
    for (char **name = names; *name; ++name) {
      CertSet *set = cert_set_lookup(*name);
      if (!set) abort();
      char *function = cert_set_get_function(set);
      g_free(function);
      cert_set_cmp_sets(set, set);
    }
    g_strfreev(names);

    char **ids = cert_set_get_all_cert_ids();
    for (char **id = ids; *id; ++id)
      if (!cert_set_is_cert(*id)) abort();
    g_strfreev(ids);
  }
  cert_set_destroy();
  return 0;
}
