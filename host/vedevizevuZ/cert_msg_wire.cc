/*
 * Builds and reads the certificate service's frames for both ends of a connection. A sender
 * encodes ops or a registry change into one string behind a 12-byte header, and the payload size
 * is known before the header is written. A receiver feeds bytes to FrameReader, which checks the
 * header through decode_header() and then gathers the payload. That payload goes to
 * RequestView::parse(), parse_change() or decode_reply(), and is_registry_change() tells the two
 * request layouts apart. The encoders and parsers mirror each other field by field, so a change to
 * one side needs the same change in the other.
 */
#include "cert_msg_wire.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cert_msg_wire {
namespace {

// Exactly four characters with no terminating NUL, so sizeof gives the length on the wire and the
// comparison has to be memcmp, not a string function.
constexpr char kRequestMagic[4] = {'C', 'S', 'R', 'Q'};
constexpr char kReplyMagic[4] = {'C', 'S', 'R', 'P'};

void put_u32(std::string *out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, sizeof bytes);
}

// The high half goes first; both parsers rebuild a deadline from two u32 reads in that order.
void put_u64(std::string *out, uint64_t value) {
  put_u32(out, static_cast<uint32_t>(value >> 32));
  put_u32(out, static_cast<uint32_t>(value));
}

uint32_t get_u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Checks no bounds: the caller must know that four bytes exist at pos.
uint32_t get_u32(std::string_view data, size_t pos) {
  return get_u32(reinterpret_cast<const unsigned char *>(data.data()) + pos);
}

// Taking magic as a reference to an array keeps sizeof at 4; a plain pointer parameter would give
// the pointer's size.
void put_header(std::string *out, const char (&magic)[4], size_t payload_length, uint32_t version) {
  out->append(magic, sizeof magic);
  put_u32(out, version);
  put_u32(out, static_cast<uint32_t>(payload_length));
}

void put_text(std::string *out, const std::string &text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  *out += text;
}

// Reads a payload front to back; every read checks what is left.
class Reader {
 public:
  // Keeps only a view, so the bytes must outlive the reader. After a failed read the position may
  // already have moved, so the caller has to give up the whole parse.
  explicit Reader(std::string_view data) : data_(data) {}
  bool u8(uint32_t *value) {
    if (left() < 1) return false;
    *value = static_cast<unsigned char>(data_[pos_++]);
    return true;
  }
  bool u32(uint32_t *value) {
    if (left() < 4) return false;
    *value = get_u32(data_, pos_);
    pos_ += 4;
    return true;
  }
  bool text(std::string *out = nullptr) {
    uint32_t length = 0;
    // The length is compared with what is left, not added to pos_, so a huge announced length
    // cannot wrap around and pass.
    if (!u32(&length) || left() < length) return false;
    const std::string_view text = data_.substr(pos_, length);
    const bool clean = text.find('\0') == std::string_view::npos;
    if (out != nullptr) out->assign(text);
    pos_ += length;
    return clean;
  }
  // A string of a registry change: also at most kMaxIdLength bytes.
  bool short_text(std::string *out) { return text(out) && out->size() <= kMaxIdLength; }
  size_t left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

// An empty variable counts as unset; otherwise the socket would be looked for directly under the
// root directory.
std::string default_socket_path() {
  const char *base = getenv("VEVARODEROV_BASE");
  if (base == nullptr || base[0] == '\0') return std::string(kRuntimeDirectory) + "/certsvc.sock";
  return std::string(base) + "/certsvc.sock";
}

unsigned service_uid() {
  const char *text = getenv("VEVARODEROV_UID_WSD");
  guint64 uid = 0;
  // The upper bound leaves out 4294967295, which as a uid_t is -1 and names no user. Signs, spaces
  // and trailing characters fail the conversion too, and each failure gives 0, root's uid.
  if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32 - 1, &uid, nullptr))
    return 0;
  return static_cast<unsigned>(uid);
}

// kMinOpSize is the enable byte plus two 4-byte lengths, so an id of 64 bytes with a path of 20
// takes 93. This must match what append_op() writes, since the header announces the sum before any
// op is appended.
size_t op_size(const Op &op) { return kMinOpSize + op.id.size() + op.path.size(); }

void begin_request(std::string *frame, uint32_t type, uint64_t deadline_us, uint32_t count,
                   size_t payload_size, uint32_t version) {
  frame->clear();
  // Reserves the whole frame once, so that appending many ops does not reallocate and copy it.
  frame->reserve(kHeaderSize + payload_size);
  put_header(frame, kRequestMagic, payload_size, version);
  put_u64(frame, deadline_us);
  put_u32(frame, type);
  put_u32(frame, count);
}

void append_op(std::string *frame, const Op &op) {
  frame->push_back(op.enable ? 1 : 0);
  put_u32(frame, static_cast<uint32_t>(op.id.size()));
  *frame += op.id;
  put_u32(frame, static_cast<uint32_t>(op.path.size()));
  *frame += op.path;
}

bool encode_request(uint32_t type, uint64_t deadline_us, const std::vector<Op> &ops,
                    std::string *frame, uint32_t version) {
  // Sizes are summed before anything is written, so a refused request leaves frame as it was. The
  // limit also keeps the op count and the payload length within 32 bits.
  size_t size = kRequestFixedSize;
  for (const Op &op : ops) size += op_size(op);
  if (size > kMaxRequestPayload) return false;
  begin_request(frame, type, deadline_us, static_cast<uint32_t>(ops.size()), size, version);
  for (const Op &op : ops) append_op(frame, op);
  return true;
}

std::string encode_change_body(const RegistryChange &change) {
  std::string body;
  put_u32(&body, static_cast<uint32_t>(change.action));
  put_text(&body, change.name);
  if (change.action == RegistryChange::Action::kCreate) {
    put_text(&body, change.function);
    put_text(&body, change.actor);
    put_text(&body, change.service);
  } else if (change.action == RegistryChange::Action::kSetLists) {
    for (const RegistryChange::List &list : change.lists) {
      body.push_back(static_cast<char>(list.change));
      // Keep and take away are the flag byte alone, and any ids in the list are ignored. Keep,
      // replace with the single id "ab", then take away encode to 1 + (1 + 4 + 4 + 2) + 1 = 13
      // bytes.
      if (list.change != RegistryChange::ListChange::kReplace) continue;
      put_u32(&body, static_cast<uint32_t>(list.ids.size()));
      for (const std::string &id : list.ids) put_text(&body, id);
    }
  }
  return body;
}

bool frame_change(uint64_t deadline_us, std::string_view body, std::string *frame) {
  // 12 is the deadline (8) and the type (4). There is no op count: the body's action stands where
  // an ops request has it.
  const size_t size = 12 + body.size();
  if (size > kMaxRequestPayload) return false;
  frame->clear();
  frame->reserve(kHeaderSize + size);
  put_header(frame, kRequestMagic, size, kRegistryChangeVersion);
  put_u64(frame, deadline_us);
  put_u32(frame, kRegistryChangeType);
  frame->append(body.data(), body.size());
  return true;
}

bool is_registry_change(std::string_view payload) {
  // The type follows the 8-byte deadline. The size test comes first because the read itself is
  // unchecked.
  return payload.size() >= kRequestFixedSize && get_u32(payload, 8) == kRegistryChangeType;
}

// Fills change while it reads, so after a false return it may be half written, and neither output
// may be used.
bool parse_change(std::string_view payload, RegistryChange *change, uint64_t *deadline_us) {
  Reader reader(payload);
  uint32_t high = 0;
  uint32_t low = 0;
  uint32_t type = 0;
  uint32_t action = 0;
  if (!reader.u32(&high) || !reader.u32(&low) || !reader.u32(&type) ||
      type != kRegistryChangeType || !reader.u32(&action) || !reader.short_text(&change->name))
    return false;
  // The enum has a fixed underlying type, so the cast is valid for any number; the default case
  // below refuses those that name no action.
  change->action = static_cast<RegistryChange::Action>(action);
  switch (change->action) {
    case RegistryChange::Action::kCreate:
      if (!reader.short_text(&change->function) || !reader.short_text(&change->actor) ||
          !reader.short_text(&change->service))
        return false;
      break;
    case RegistryChange::Action::kSetLists:
      for (RegistryChange::List &list : change->lists) {
        uint32_t how = 0;
        if (!reader.u8(&how) || how > 2) return false;
        list.change = static_cast<RegistryChange::ListChange>(how);
        if (list.change != RegistryChange::ListChange::kReplace) continue;
        uint32_t count = 0;
        // Each id takes at least its length: a count cannot promise more
        // ids than the bytes left hold.
        if (!reader.u32(&count) || count > reader.left() / 4) return false;
        // The count was bounded just above, which keeps this allocation in proportion to the bytes
        // received: 40 bytes left admit at most 10 ids.
        list.ids.resize(count);
        for (std::string &id : list.ids)
          if (!reader.short_text(&id)) return false;
      }
      break;
    case RegistryChange::Action::kRemove:
    case RegistryChange::Action::kDelete:
      break;
    default:
      return false;
  }
  *deadline_us = uint64_t{high} << 32 | low;
  return reader.left() == 0;
}

std::string encode_reply(int32_t result, Reason reason, uint32_t version) {
  std::string frame;
  put_header(&frame, kReplyMagic, kReplyPayloadSize, version);
  // A negative result travels as its two's complement bits, and decode_reply() casts it back.
  put_u32(&frame, static_cast<uint32_t>(result));
  put_u32(&frame, static_cast<uint32_t>(reason));
  return frame;
}

const char *reason_text(uint32_t reason) {
  // Without a default case, a compiler that warns about unhandled enumerators can point out a new
  // Reason that has no text.
  switch (static_cast<Reason>(reason)) {
    case Reason::kNone:
      return "applied";
    case Reason::kNotApplied:
      return "an operation failed, and the service undid the others";
    case Reason::kTimeUp:
      return "the client had stopped waiting";
    case Reason::kNotPermitted:
      return "the client may not change one of the sets";
    case Reason::kOverLimit:
      return "the request is over one of the service's limits";
    case Reason::kMalformed:
      return "the service cannot read the request";
    case Reason::kConflict:
      return "the registry changed meanwhile: the set's name is taken or the set is gone";
    case Reason::kTimeRanOut:
      return "its time ran out while the service applied it, and the service undid it";
    case Reason::kNotRecorded:
      return "the service's audit log could not record it, and the service undid it";
    case Reason::kNotSynced:
      return "a set directory could not be synced, and the service undid the request";
  }
  return "for a reason this client does not know";
}

OpCheck check_op(const OpView &op) {
  if (op.id.size() > kMaxIdLength) return OpCheck::kIdTooLong;
  if (op.path.size() > kMaxPathLength) return OpCheck::kPathTooLong;
  // Components are counted by their separators, so a path of many empty
  // ones costs no more than a well-formed one.
  size_t components = 1;
  for (const char c : op.path) {
    // Counting starts at one, so "a/b/c/d" has 4 components, 15 separators still pass and the 16th
    // is refused. A leading or doubled slash counts as well. The length check above bounds this
    // scan.
    if (c == '/' && ++components > kMaxPathComponents) return OpCheck::kTooManyComponents;
  }
  return OpCheck::kOk;
}

// After a bad magic neither output is written; in the other outcomes both are, so a caller can
// still see the version or length that was refused.
HeaderCheck decode_header(const unsigned char *header, Frame kind, uint32_t *version,
                          uint32_t *payload_length) {
  const bool request = kind == Frame::kRequest;
  if (memcmp(header, request ? kRequestMagic : kReplyMagic, 4) != 0) return HeaderCheck::kBadMagic;
  *version = get_u32(header + 4);
  *payload_length = get_u32(header + 8);
  if (*version < kOldestProtocolVersion || *version > kProtocolVersion)
    return HeaderCheck::kBadVersion;
  const uint32_t length = *payload_length;
  if (request ? length < kRequestFixedSize || length > kMaxRequestPayload
              : length != kReplyPayloadSize)
    return HeaderCheck::kBadLength;
  return HeaderCheck::kOk;
}

bool peek_op_count(std::string_view payload, uint32_t *count) {
  if (payload.size() < kRequestFixedSize) return false;
  // A registry change counts as one op: its fixed part holds its action.
  *count = is_registry_change(payload) ? 1 : get_u32(payload, kRequestFixedSize - 4);
  return true;
}

// Members are set only once the whole payload has passed, so a failed parse leaves the earlier
// state. The view is kept, not copied: the payload must stay in place as long as ops are visited.
bool RequestView::parse(std::string_view payload) {
  Reader reader(payload);
  uint32_t high = 0;
  uint32_t low = 0;
  uint32_t type = 0;
  uint32_t count = 0;
  if (!reader.u32(&high) || !reader.u32(&low) || !reader.u32(&type) || !reader.u32(&count))
    return false;
  // Refuses an impossible count before the loop: 90 bytes left can hold at most 10 ops.
  if (count > reader.left() / kMinOpSize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t enable = 0;
    if (!reader.u8(&enable) || enable > 1 || !reader.text() || !reader.text()) return false;
  }
  if (reader.left() != 0) return false;
  payload_ = payload;
  deadline_us_ = uint64_t{high} << 32 | low;
  type_ = type;
  count_ = count;
  return true;
}

// Reads without bounds checks, relying on parse() having walked the same bytes. For an op at 16
// with a 3-byte id and a 4-byte path, the id starts at 21, the path's length at 24, the path at
// 28, and pos ends at 32, the next op.
OpView RequestView::op_at(size_t *pos) const {
  OpView op;
  op.enable = payload_[*pos] == 1 ? 1 : 0;
  const uint32_t id_length = get_u32(payload_, *pos + 1);
  op.id = payload_.substr(*pos + 5, id_length);
  *pos += 5 + id_length;
  const uint32_t path_length = get_u32(payload_, *pos);
  op.path = payload_.substr(*pos + 4, path_length);
  *pos += 4 + path_length;
  return op;
}

// The caller must supply all 8 bytes. The reason stays a plain number, since a peer may send one
// that this side has no name for.
int32_t decode_reply(const unsigned char *payload, uint32_t *reason) {
  *reason = get_u32(payload + 4);
  return static_cast<int32_t>(get_u32(payload));
}

size_t FrameReader::wanted(size_t chunk) const {
  switch (state_) {
    case State::kHeader:
      // Never asks beyond the current part, so one take() cannot straddle header and payload: with
      // 5 header bytes in, a chunk of 4096 gives 7.
      return std::min(chunk, kHeaderSize - header_done_);
    case State::kPayload:
      return std::min(chunk, size_t{length_} - payload_.size());
    case State::kComplete:
    case State::kBadMagic:
    case State::kBadVersion:
    case State::kBadLength:
      return 0;
  }
  return 0;
}

void FrameReader::take(const char *data, size_t n) {
  if (state_ == State::kPayload) {
    payload_.append(data, n);
    // Equality suffices because wanted() never asks for more than the remainder.
    if (payload_.size() == length_) state_ = State::kComplete;
    return;
  }
  if (state_ != State::kHeader) return;
  // Copies n bytes unchecked into the fixed header buffer, which is why n must stay within
  // wanted().
  memcpy(header_ + header_done_, data, n);
  header_done_ += n;
  if (header_done_ < kHeaderSize) return;
  // Runs once, when the twelfth byte is in; the outcome decides whether wanted() goes on asking
  // for bytes or returns 0 from then on.
  switch (decode_header(header_, kind_, &version_, &length_)) {
    case HeaderCheck::kOk:
      state_ = length_ == 0 ? State::kComplete : State::kPayload;
      break;
    case HeaderCheck::kBadMagic:
      state_ = State::kBadMagic;
      break;
    case HeaderCheck::kBadVersion:
      state_ = State::kBadVersion;
      break;
    case HeaderCheck::kBadLength:
      state_ = State::kBadLength;
      break;
  }
}

}  // namespace cert_msg_wire
