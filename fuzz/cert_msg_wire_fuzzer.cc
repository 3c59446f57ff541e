// The certificate service's frames, as the service takes them in: bytes fed
// to the frame reader in pieces of varying size, then the payload checked.
// A request that is accepted encodes back to the very bytes it came in as,
// and a refused one is refused before any of its ops is seen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cert_msg_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the bytes arrive in.
  const size_t piece = 1 + data[0] % 32;
  const char *bytes = reinterpret_cast<const char *>(data) + 1;
  const size_t length = size - 1;

  cert_msg_wire::FrameReader reader(cert_msg_wire::Frame::kRequest);
  size_t used = 0;
  while (size_t wanted = reader.wanted(piece)) {
    if (used == length) break;
    const size_t n = wanted < length - used ? wanted : length - used;
    reader.take(bytes + used, n);
    used += n;
  }
  if (reader.payload().size() > reader.payload_length()) abort();
  if (reader.state() != cert_msg_wire::FrameReader::State::kComplete) return 0;
  if (reader.payload_length() > cert_msg_wire::kMaxRequestPayload) abort();

  cert_msg_wire::RequestView request;
  if (!request.parse(reader.payload())) return 0;
  std::vector<cert_msg_wire::Op> ops;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    if (op.id.find('\0') != std::string::npos || op.path.find('\0') != std::string::npos) abort();
    ops.push_back({std::string(op.id), op.enable, std::string(op.path)});
  });
  if (ops.size() != request.count()) abort();
  std::string frame;
  if (!cert_msg_wire::encode_request(request.type(), request.deadline_us(), ops, &frame)) abort();
  if (frame != std::string(bytes, used)) abort();
  return 0;
}
