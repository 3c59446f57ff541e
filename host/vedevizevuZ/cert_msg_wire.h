// The certificate service's wire format, shared by the messaging library and
// the service. Every message is one frame: a 4-byte magic, the protocol
// version (u32), the payload length (u32), then the payload; integers are
// big-endian.
//   request ("CSRQ"): deadline (u64: microseconds on CLOCK_MONOTONIC, the
//     time at which the client stops waiting), type (u32), op count (u32),
//     then per op: enable (u8, 0 or 1), id length (u32) and id bytes, path
//     length (u32) and path bytes
//   reply ("CSRP"): result (s32: 1 applied, 0 not applied), then why it was
//     not applied (u32, a Reason; 0 with result 1); the payload is exactly 8
//     bytes
// Version 4 adds a second request type, a change of the registry itself
// (kRegistryChangeType): after the deadline and the type, the action (u32),
// the set's name (a string: u32 length and bytes), then for a create the
// function, actor and service (three strings), for a change of member lists
// per kind (cert, ca, trusted) what to do (u8: 0 keep, 1 replace, 2 take
// the list away) and for a replace the count (u32) and the ids (strings);
// a remove and a delete carry nothing more.
// A frame carries the lowest version that has what it holds (3 for ops, 4
// for a registry change), so that a client of this version reaches a
// service of the one before for everything that service knows; a reply
// carries its request's version. Strings carry no NUL byte. One request per
// connection, answered by one reply. A request over the limits below is
// refused, and so is an op over the limits of check_op().
#ifndef ROZEDUZARI_HOST_CERT_MSG_WIRE_H
#define ROZEDUZARI_HOST_CERT_MSG_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cert_msg_wire {

// The newest version this side speaks, and the oldest it still takes.
constexpr uint32_t kProtocolVersion = 4;
constexpr uint32_t kOldestProtocolVersion = 3;
constexpr uint32_t kOpsVersion = 3;
constexpr uint32_t kRegistryChangeVersion = 4;
// The request type of a registry change; ops go as CERT_MSG_TYPE_CERT_SET.
constexpr uint32_t kRegistryChangeType = 6;
constexpr size_t kHeaderSize = 12;
constexpr size_t kReplyPayloadSize = 8;
// Room for a client event set of 100,000 CA ids of 64 bytes, each enabled
// for a path of up to 500 bytes, in one request.
constexpr uint32_t kMaxRequestPayload = 64u << 20;
// Fixed part of a request payload and the least that one op takes.
constexpr size_t kRequestFixedSize = 16;
constexpr size_t kMinOpSize = 9;
constexpr uint32_t kMaxOps = (kMaxRequestPayload - kRequestFixedSize) / kMinOpSize;

// The longest id and path an op may carry, and the most components its path
// may have: a set path is function/actor/service/index, and an id names one
// installed certificate. Checked before a path is split or anything applied.
constexpr size_t kMaxIdLength = 4096;
constexpr size_t kMaxPathLength = 4095;  // PATH_MAX less its NUL
constexpr size_t kMaxPathComponents = 16;

enum class Frame { kRequest, kReply };

// Why a request was not applied, as the reply tells its client.
enum class Reason : uint32_t {
  kNone = 0,          // applied
  kNotApplied = 1,    // an op failed: all undone
  kTimeUp = 2,        // its client had stopped waiting before it started
  kNotPermitted = 3,  // an op is for a set that the client may not change
  kOverLimit = 4,     // an op, or the request, is over one of the service's limits
  kMalformed = 5,     // not a request that the service can read
  kConflict = 6,      // a registry change found the name taken, or the set gone
  kTimeRanOut = 7,    // its client's deadline passed while it was applied: all undone
  kNotRecorded = 8,   // the audit log could not record it: all undone
  kNotSynced = 9,     // a set directory it changed could not be synced: all undone
};
// The reason as the messaging library reports it, e.g. "the client may not
// change one of the sets"; a number that names no reason gives a text too.
const char *reason_text(uint32_t reason);

struct Op {
  std::string id;
  int enable = 0;
  std::string path;
};

// One op of a request payload, pointing into the payload.
struct OpView {
  std::string_view id;
  int enable;
  std::string_view path;
};

// The service's socket, read now: certsvc.sock in the base directory that
// VEVARODEROV_BASE names, or, for the default registry, in the service's
// own runtime directory (kRuntimeDirectory), which no set owner may write.
constexpr const char kRuntimeDirectory[] = "/run/certsvc";
std::string default_socket_path();

// Besides root, the uid that a client takes for the service: the service's
// user (VEVARODEROV_UID_WSD, read now; 0 when unset or not a uid).
unsigned service_uid();

// A request frame is built in two steps, so that a client can write its
// ops from where it keeps them: the header and fixed part for a payload of
// payload_size bytes (kRequestFixedSize plus each op's op_size()), then each
// op. The caller checks payload_size against kMaxRequestPayload.
size_t op_size(const Op &op);
void begin_request(std::string *frame, uint32_t type, uint64_t deadline_us, uint32_t count,
                   size_t payload_size, uint32_t version = kOpsVersion);
void append_op(std::string *frame, const Op &op);
// Both steps at once; false when the payload would exceed kMaxRequestPayload.
bool encode_request(uint32_t type, uint64_t deadline_us, const std::vector<Op> &ops,
                    std::string *frame, uint32_t version = kOpsVersion);
std::string encode_reply(int32_t result, Reason reason, uint32_t version = kOpsVersion);

// A change of the registry that a set owner asks the service to make.
struct RegistryChange {
  enum class Action : uint32_t { kCreate = 1, kSetLists = 2, kRemove = 3, kDelete = 4 };
  enum class ListChange : uint8_t { kKeep = 0, kReplace = 1, kTakeAway = 2 };
  struct List {
    ListChange change = ListChange::kKeep;
    std::vector<std::string> ids;
  };
  Action action = Action::kSetLists;
  std::string name;
  std::string function, actor, service;  // of a create
  List lists[3];                         // cert, ca, trusted: of a change of lists
};
// What a registry change's payload holds after the deadline and the type.
std::string encode_change_body(const RegistryChange &change);
// The request frame of a change's body; false when its payload would
// exceed kMaxRequestPayload.
bool frame_change(uint64_t deadline_us, std::string_view body, std::string *frame);
// The change of a request payload of kRegistryChangeType (parsed whole:
// false for a payload that is not one, a string over kMaxIdLength or an
// action or list change that names none).
bool parse_change(std::string_view payload, RegistryChange *change, uint64_t *deadline_us);
// Whether a request payload (of at least kRequestFixedSize bytes) is of
// kRegistryChangeType.
bool is_registry_change(std::string_view payload);

enum class HeaderCheck { kOk, kBadMagic, kBadVersion, kBadLength };

// Checks a frame header of kHeaderSize bytes; gives its version (also when
// it is not one between kOldestProtocolVersion and kProtocolVersion) and
// payload length.
HeaderCheck decode_header(const unsigned char *header, Frame kind, uint32_t *version,
                          uint32_t *payload_length);

// The op count of a request payload from its fixed part alone, so that a
// service can refuse a request of too many ops before the rest has come
// (1 for a registry change): false while fewer than kRequestFixedSize bytes
// are there.
bool peek_op_count(std::string_view payload, uint32_t *count);

// A request payload, checked whole before any of its ops is looked at, so
// that a malformed request is refused before anything of it is applied.
enum class OpCheck { kOk, kIdTooLong, kPathTooLong, kTooManyComponents };

// Checks an op against the limits above without copying or splitting it.
OpCheck check_op(const OpView &op);

class RequestView {
 public:
  // false for a malformed payload (lengths that do not add up, trailing
  // bytes, an enable flag other than 0 and 1, a NUL inside a string).
  bool parse(std::string_view payload);
  uint64_t deadline_us() const { return deadline_us_; }
  uint32_t type() const { return type_; }
  uint32_t count() const { return count_; }
  // Calls visit(const OpView &) for each op in order; only after parse().
  template <typename Visit>
  void for_each(Visit visit) const {
    size_t pos = kRequestFixedSize;
    for (uint32_t i = 0; i < count_; ++i) visit(op_at(&pos));
  }

 private:
  OpView op_at(size_t *pos) const;

  std::string_view payload_;
  uint64_t deadline_us_ = 0;
  uint32_t type_ = 0;
  uint32_t count_ = 0;
};

// The result and the reason of a reply payload of kReplyPayloadSize bytes.
int32_t decode_reply(const unsigned char *payload, uint32_t *reason);

// Takes in one frame a piece at a time. The payload buffer grows with what
// has arrived, never with what a header announces, unless its caller
// reserves it.
class FrameReader {
 public:
  enum class State { kHeader, kPayload, kComplete, kBadMagic, kBadVersion, kBadLength };

  explicit FrameReader(Frame kind) : kind_(kind) {}
  // Bytes to read next (0 once complete or refused); no more than chunk.
  size_t wanted(size_t chunk) const;
  // Takes n bytes, no more than wanted() asked for.
  void take(const char *data, size_t n);
  // Sets the payload buffer to the announced length at once, for a reader
  // whose caller has admitted that length: the buffer is then never copied
  // as it grows, and its pages are touched only as bytes arrive.
  void reserve_payload() { payload_.reserve(length_); }
  State state() const { return state_; }
  uint32_t version() const { return version_; }
  uint32_t payload_length() const { return length_; }
  std::string_view payload() const { return payload_; }
  // Hands the complete payload over, so that it outlives the reader.
  std::string release_payload() { return std::move(payload_); }

 private:
  Frame kind_;
  State state_ = State::kHeader;
  unsigned char header_[kHeaderSize] = {};
  size_t header_done_ = 0;
  uint32_t version_ = 0;
  uint32_t length_ = 0;
  std::string payload_;
};

}  // namespace cert_msg_wire

#endif
