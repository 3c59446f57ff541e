// The audit log's reader and chain verifier on any file: 'certset history'
// and 'history --verify' read what anyone who could write the log left
// there. The input is the file; every line is read as a record, its fields
// taken as history takes them, and the whole checked as --verify does. An
// input that begins with "head " gives its first line to the verifier as
// the head file beside the log (and to the head's parser, which the writer
// uses too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audit_chain.h"
#include "audit_head.h"
#include "audit_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  audit::ChainVerifier verifier;
  if (text.substr(0, 5) == "head ") {
    const size_t end = text.find('\n');
    const std::string_view head = text.substr(0, end == std::string_view::npos ? end : end + 1);
    static_cast<void>(audit::parse_head(head));
    verifier.set_head("audit.log.head", head);
    text.remove_prefix(head.size());
  }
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
