// The certificate service's wire format, shared by the messaging library and
// the service. Every message is one frame: a 4-byte magic, the payload length
// as an unsigned 32-bit big-endian integer, then the payload.
//   request ("CSRQ"): type (u32), op count (u32), then per op: enable (u8, 0
//     or 1), id length (u32) and id bytes, path length (u32) and path bytes
//   reply ("CSRP"): result (s32), the payload is exactly 4 bytes
// Strings carry no NUL byte. A request over the limits below is refused.
#ifndef ROZEDUZARI_HOST_CERT_MSG_WIRE_H
#define ROZEDUZARI_HOST_CERT_MSG_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cert_msg_wire {

constexpr size_t kHeaderSize = 8;
constexpr size_t kReplyPayloadSize = 4;
constexpr uint32_t kMaxRequestPayload = 1u << 20;
constexpr uint32_t kMaxOps = 100000;

enum class Frame { kRequest, kReply };

struct Op {
  std::string id;
  int enable = 0;
  std::string path;
};

// The service's socket: <base>/certsvc.sock, with the base directory of the
// host certificate utility, read now.
std::string default_socket_path();

// Builds a request frame; false when it would exceed the limits.
bool encode_request(uint32_t type, const std::vector<Op> &ops, std::string *frame);
std::string encode_reply(int32_t result);

// Checks a frame header of kHeaderSize bytes and gives its payload length;
// false for a wrong magic or a payload over the frame kind's limit.
bool decode_header(const unsigned char *header, Frame kind, uint32_t *payload_length);
// false for a malformed payload (lengths that do not add up, trailing bytes,
// an enable flag other than 0 and 1, a NUL inside a string, too many ops).
bool decode_request(const std::string &payload, uint32_t *type, std::vector<Op> *ops);
int32_t decode_reply(const unsigned char *payload);

}  // namespace cert_msg_wire

#endif
