// The desired-state reader on any bytes: it never crashes, every problem
// names a line of the input, and a file it reads without a problem comes
// back the same after it is written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desired_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<certset::FileProblem> problems;
  const std::vector<certset::DesiredSet> sets = certset::parse_desired_state(text, problems);
  size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  for (const certset::FileProblem &problem : problems)
    if (problem.line < 1 || static_cast<size_t>(problem.line) > lines || problem.message.empty())
      abort();
  if (!problems.empty()) return 0;

  std::vector<certset::ExportedSet> written;
  for (const certset::DesiredSet &set : sets) {
    certset::ExportedSet out{set.name, certset::joined_path(set.path), set.uid.value_or(0),
                             set.all_ca, {}};
    for (size_t kind = 0; kind < set.lists.size(); ++kind)
      if (set.lists[kind]) out.lists[kind] = set.lists[kind]->ids;
    written.push_back(std::move(out));
  }
  std::vector<certset::FileProblem> again_problems;
  const std::vector<certset::DesiredSet> again =
      certset::parse_desired_state(certset::write_desired_state({"again"}, written), again_problems);
  if (!again_problems.empty() || again.size() != sets.size()) abort();
  for (size_t i = 0; i < sets.size(); ++i) {
    if (again[i].name != sets[i].name || again[i].path != sets[i].path ||
        again[i].uid.value_or(0) != sets[i].uid.value_or(0) || again[i].all_ca != sets[i].all_ca)
      abort();
    for (size_t kind = 0; kind < sets[i].lists.size(); ++kind) {
      if (again[i].lists[kind].has_value() != sets[i].lists[kind].has_value()) abort();
      if (sets[i].lists[kind] && again[i].lists[kind]->ids != sets[i].lists[kind]->ids) abort();
    }
  }
  return 0;
}
