// The certificate service's frames, as the service takes them in: bytes fed
// to the frame reader in pieces of varying size, then the payload checked.
// A request that is accepted encodes back to the very bytes it came in as,
// and a refused one is refused before any of its ops is seen. Each op's
// limits are checked as the service checks them, and agree with what the
// op holds; a reply made of the request's deadline bits decodes back. A
// registry change that parses encodes back to its bytes as well.
#include <algorithm>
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

  if (cert_msg_wire::is_registry_change(reader.payload())) {
    cert_msg_wire::RegistryChange change;
    uint64_t deadline = 0;
    if (!cert_msg_wire::parse_change(reader.payload(), &change, &deadline)) return 0;
    if (change.name.size() > cert_msg_wire::kMaxIdLength) abort();
    std::string frame;
    if (!cert_msg_wire::frame_change(deadline, cert_msg_wire::encode_change_body(change), &frame))
      abort();
    // The version is the one a change goes in; the rest is the same bytes.
    if (frame.substr(8) != std::string(bytes + 8, used - 8) || frame.compare(0, 4, bytes, 4) != 0)
      abort();
    return 0;
  }
  cert_msg_wire::RequestView request;
  if (!request.parse(reader.payload())) return 0;
  std::vector<cert_msg_wire::Op> ops;
  request.for_each([&](const cert_msg_wire::OpView &op) {
    if (op.id.find('\0') != std::string::npos || op.path.find('\0') != std::string::npos) abort();
    const size_t components =
        1 + static_cast<size_t>(std::count(op.path.begin(), op.path.end(), '/'));
    const bool id_ok = op.id.size() <= cert_msg_wire::kMaxIdLength;
    const bool path_ok = op.path.size() <= cert_msg_wire::kMaxPathLength;
    const bool components_ok = components <= cert_msg_wire::kMaxPathComponents;
    switch (cert_msg_wire::check_op(op)) {
      case cert_msg_wire::OpCheck::kOk:
        if (!id_ok || !path_ok || !components_ok) abort();
        break;
      case cert_msg_wire::OpCheck::kIdTooLong:
        if (id_ok) abort();
        break;
      case cert_msg_wire::OpCheck::kPathTooLong:
        if (!id_ok || path_ok) abort();
        break;
      case cert_msg_wire::OpCheck::kTooManyComponents:
        if (!id_ok || !path_ok || components_ok) abort();
        break;
    }
    ops.push_back({std::string(op.id), op.enable, std::string(op.path)});
  });
  const auto result = static_cast<int32_t>(request.deadline_us() >> 32);
  const auto reason = static_cast<uint32_t>(request.deadline_us());
  const std::string reply =
      cert_msg_wire::encode_reply(result, static_cast<cert_msg_wire::Reason>(reason));
  uint32_t version = 0;
  uint32_t reply_length = 0;
  uint32_t decoded_reason = 0;
  if (reply.size() != cert_msg_wire::kHeaderSize + cert_msg_wire::kReplyPayloadSize ||
      cert_msg_wire::decode_header(reinterpret_cast<const unsigned char *>(reply.data()),
                                   cert_msg_wire::Frame::kReply, &version,
                                   &reply_length) != cert_msg_wire::HeaderCheck::kOk ||
      cert_msg_wire::decode_reply(
          reinterpret_cast<const unsigned char *>(reply.data()) + cert_msg_wire::kHeaderSize,
          &decoded_reason) != result ||
      decoded_reason != reason || cert_msg_wire::reason_text(reason) == nullptr)
    abort();
  if (ops.size() != request.count()) abort();
  std::string frame;
  if (!cert_msg_wire::encode_request(request.type(), request.deadline_us(), ops, &frame,
                                     reader.version()))
    abort();
  if (frame != std::string(bytes, used)) abort();
  return 0;
}
