/*
 * Picks how often a test repeats: a valid environment value wins, otherwise quick_run chooses
 * between the two given figures, reading the environment anew at each call.
 */
#include "run_counts.h"

#include <glib.h>

// A build without valgrind's header runs at the normal counts under it.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <cstdlib>

namespace reliability {

bool quick_run() {
  const char *quick = getenv("ROZEDUZARI_QUICK");
  if (quick != nullptr && g_strcmp0(quick, "0") != 0 && *quick != '\0') return true;
  return RUNNING_ON_VALGRIND || emulated_run();
}

bool emulated_run() {
  const char *emulator = getenv("ROZEDUZARI_TEST_EMULATOR");
  return emulator != nullptr && *emulator != '\0';
}

int run_count(const char *variable, int normal, int quick) {
  const char *value = getenv(variable);
  if (value != nullptr) {
    char *end = nullptr;
    gint64 n = g_ascii_strtoll(value, &end, 10);
    // Values such as 12x, 0 or -3 are ignored without an error; the upper bound keeps the cast
    // within int.
    if (end != value && *end == '\0' && n > 0 && n <= G_MAXINT) return static_cast<int>(n);
  }
  return quick_run() ? quick : normal;
}

}  // namespace reliability
