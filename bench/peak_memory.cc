/*
 * Runs one registry load in a child copy of the program and reports its resident memory in KiB.
 * The parent starts itself again with one option naming the load and reads two numbers from the
 * child's standard output. The child resets its peak, notes its present size, loads, then prints
 * both figures.
 */
#include "peak_memory.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bare_registry.h"
#include "rozeduzari.h"

namespace bench {
namespace {

constexpr char kOption[] = "--peak-rss=";

long status_kib(const char *field) {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long value = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // strtol skips the blanks after the field name and stops at the unit; a field that is not
    // found leaves 0.
    if (std::strncmp(line, field, length) == 0) value = std::strtol(line + length, nullptr, 10);
  }
  std::fclose(status);
  return value;
}

// Starts the high-water mark from the present size, so that start-up peaks
// of the process are not counted.
void reset_peak() {
  FILE *clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return;
  std::fputs("5", clear);
  std::fclose(clear);
}

}  // namespace

PeakMemory measure_peak(const char *load) {
  std::string option = std::string(kOption) + load;
  char *argv[] = {const_cast<char *>("/proc/self/exe"), option.data(), nullptr};
  char *out = nullptr;
  int status = 0;
  PeakMemory peak;
  // A failed start or a non-zero exit status skips the parsing, so both figures keep their zeros.
  if (g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                   &status, nullptr) &&
      g_spawn_check_wait_status(status, nullptr))
    std::sscanf(out, "%ld %ld", &peak.before_kib, &peak.peak_kib);
  g_free(out);
  return peak;
}

int run_peak_child(int argc, char **argv) {
  if (argc != 2 || std::strncmp(argv[1], kOption, sizeof kOption - 1) != 0) return -1;
  const std::string load = argv[1] + sizeof kOption - 1;
  const std::string base = g_getenv("VEVARODEROV_BASE");
  // Must come before the load, or the peak could date from start-up.
  reset_peak();
  const long before = status_kib("VmRSS:");
  bool loaded = false;
  std::unique_ptr<BareRegistry> bare;
  if (load == "init") {
    loaded = cert_set_init(0) == 0;
  } else if (load == "floor") {
    bare =
        BareRegistry::load((base + "/properties.conf").c_str(), (base + "/cert_set.conf").c_str());
    loaded = bare != nullptr;
  }
  // An unknown load name also ends here.
  if (!loaded) return 1;
  std::printf("%ld %ld\n", before, status_kib("VmHWM:"));
  return 0;
}

}  // namespace bench
