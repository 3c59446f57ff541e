// The audit log's reader and chain verifier on any file: 'certset history'
// and 'history --verify' read what anyone who could write the log left
// there. The input is the file; every line is read as a record, its fields
// taken as history takes them, and the whole checked as --verify does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audit_chain.h"
#include "audit_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  audit::ChainVerifier verifier;
  verifier.begin_file({"audit.log.1", true});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A blank line starts the next file, so that the chain is followed
    // across rotation too.
    if (line.empty() && terminated) {
      verifier.begin_file({"audit.log", false});
      continue;
    }
    if (auto record = audit::Record::parse(line)) {
      for (const char *key : {"id", "path", "set"}) static_cast<void>(record->bytes(key));
      static_cast<void>(record->number("seq"));
      static_cast<void>(record->text("time"));
    }
    verifier.add_line(line, terminated);
  }
  const audit::Verdict verdict = verifier.finish();
  static_cast<void>(verdict.intact());
  return 0;
}
