#include "cert_msg_wire.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace cert_msg_wire {
namespace {

constexpr char kRequestMagic[4] = {'C', 'S', 'R', 'Q'};
constexpr char kReplyMagic[4] = {'C', 'S', 'R', 'P'};
constexpr const char kDefaultBase[] = "/var/lib/vevaroderov";

void put_u32(std::string *out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, sizeof bytes);
}

uint32_t get_u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

std::string header(const char (&magic)[4], size_t payload_length) {
  std::string out(magic, sizeof magic);
  put_u32(&out, static_cast<uint32_t>(payload_length));
  return out;
}

// Reads a payload front to back; every read checks what is left.
class Reader {
 public:
  explicit Reader(const std::string &data) : data_(data) {}
  bool u8(uint32_t *value) {
    if (left() < 1) return false;
    *value = static_cast<unsigned char>(data_[pos_++]);
    return true;
  }
  bool u32(uint32_t *value) {
    if (left() < 4) return false;
    *value = get_u32(reinterpret_cast<const unsigned char *>(data_.data()) + pos_);
    pos_ += 4;
    return true;
  }
  bool text(std::string *value) {
    uint32_t length = 0;
    if (!u32(&length) || left() < length) return false;
    value->assign(data_, pos_, length);
    pos_ += length;
    return value->find('\0') == std::string::npos;
  }
  size_t left() const { return data_.size() - pos_; }

 private:
  const std::string &data_;
  size_t pos_ = 0;
};

}  // namespace

std::string default_socket_path() {
  const char *base = getenv("VEVARODEROV_BASE");
  if (base == nullptr || base[0] == '\0') base = kDefaultBase;
  return std::string(base) + "/certsvc.sock";
}

bool encode_request(uint32_t type, const std::vector<Op> &ops, std::string *frame) {
  if (ops.size() > kMaxOps) return false;
  std::string payload;
  put_u32(&payload, type);
  put_u32(&payload, static_cast<uint32_t>(ops.size()));
  for (const Op &op : ops) {
    if (op.id.size() > kMaxRequestPayload || op.path.size() > kMaxRequestPayload) return false;
    payload.push_back(op.enable ? 1 : 0);
    put_u32(&payload, static_cast<uint32_t>(op.id.size()));
    payload += op.id;
    put_u32(&payload, static_cast<uint32_t>(op.path.size()));
    payload += op.path;
    if (payload.size() > kMaxRequestPayload) return false;
  }
  *frame = header(kRequestMagic, payload.size()) + payload;
  return true;
}

std::string encode_reply(int32_t result) {
  std::string frame = header(kReplyMagic, kReplyPayloadSize);
  put_u32(&frame, static_cast<uint32_t>(result));
  return frame;
}

bool decode_header(const unsigned char *header, Frame kind, uint32_t *payload_length) {
  const bool request = kind == Frame::kRequest;
  if (memcmp(header, request ? kRequestMagic : kReplyMagic, 4) != 0) return false;
  const uint32_t length = get_u32(header + 4);
  if (request ? length > kMaxRequestPayload : length != kReplyPayloadSize) return false;
  *payload_length = length;
  return true;
}

bool decode_request(const std::string &payload, uint32_t *type, std::vector<Op> *ops) {
  Reader reader(payload);
  uint32_t count = 0;
  if (!reader.u32(type) || !reader.u32(&count) || count > kMaxOps) return false;
  std::vector<Op> decoded;
  // Each op takes at least 9 bytes, which bounds what a forged count reserves.
  if (count > reader.left() / 9) return false;
  decoded.resize(count);
  for (Op &op : decoded) {
    uint32_t enable = 0;
    if (!reader.u8(&enable) || enable > 1 || !reader.text(&op.id) || !reader.text(&op.path))
      return false;
    op.enable = static_cast<int>(enable);
  }
  if (reader.left() != 0) return false;
  *ops = std::move(decoded);
  return true;
}

int32_t decode_reply(const unsigned char *payload) {
  return static_cast<int32_t>(get_u32(payload));
}

}  // namespace cert_msg_wire
