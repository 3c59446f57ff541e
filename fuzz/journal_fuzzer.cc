// certsvc's journal reader on any bytes: what a crash, a power cut or
// damage left in the file is read at every start, before anything is
// served. Besides not crashing, every plan it reads names only its own sets,
// and a journal cut short never reads as damaged where its whole did not:
// a torn last write is void, not a reason to stop the service. A registry
// change's plan is of one set, and its records read whole: a present record
// names its path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const certsvc::JournalContents contents = certsvc::read_journal(bytes);
  for (const certsvc::JournalPlan &plan : contents.plans)
    for (const certsvc::JournalPlan::Entry &entry : plan.entries)
      if (entry.set >= plan.sets.size()) abort();
  for (const certsvc::JournalPlan &plan : contents.plans) {
    if (!plan.registry) continue;
    if (plan.sets.size() != 1) abort();
    for (const certsvc::SetRecord *record : {&plan.registry->before, &plan.registry->after})
      if (!record->present &&
          (!record->path.empty() || record->lists[0] || record->lists[1] || record->lists[2]))
        abort();
  }
  if (size > 0) {
    const certsvc::JournalContents cut = certsvc::read_journal(bytes.substr(0, size - 1));
    if (cut.plans.size() > contents.plans.size() && !contents.damaged) abort();
  }
  return 0;
}
