// Reading untrusted transport bytes back into entries and heads. Every check runs in the fixed
// order of the contract and the first failure is returned, so every device reports the same
// error for the same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "journal_detail.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/sign.hpp"

namespace tamblorix::sync::journal {
namespace {

using nlohmann::json;

// The catalogue keeps seq, created at and latest seq as signed 64-bit integers; a larger value
// would not read back as written.
constexpr std::uint64_t kMaxStoredInteger = std::numeric_limits<std::int64_t>::max();
// Caps the version at what the 16-bit format_version field holds, so the later casts lose nothing.
// A version of 65536 therefore fails as a bad shape, before the comparison with kFormatVersion.
constexpr std::uint64_t kMaxFormatVersion = std::numeric_limits<std::uint16_t>::max();

std::unexpected<SyncError> malformed(std::string_view code) {
  return std::unexpected(SyncError::malformed(std::string(code)));
}

// An object with exactly these members (the parser has already refused repeated names).
bool has_exactly(const json& value, std::span<const std::string_view> names) {
  // Equal size plus every name present rules out extra members, since the names in each list are
  // distinct. An entry with one member renamed still has 13 members but fails the lookup below.
  if (!value.is_object() || value.size() != names.size()) return false;
  for (std::string_view name : names) {
    if (!value.contains(name)) return false;
  }
  return true;
}

// A JSON integer from 0 to `max`: no fraction or exponent form, no negative value.
std::optional<std::uint64_t> integer(const json& value, std::uint64_t max) {
  // The parser keeps non-negative integers as unsigned and those written with a minus sign as
  // signed, so both kinds are handled. A number such as 1.0 or 1e3 is a float and gets nothing.
  std::uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    n = static_cast<std::uint64_t>(signed_value);  // "-0"
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

std::optional<std::string> text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Bad base64 and a wrong length both give nothing, so callers report either one under a single
// "_b64" code. The signature has its own decoder because it needs two codes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(const std::string& b64) {
  const auto bytes = crypto::b64::decode(b64);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The members of a WireEntry with their JSON types checked, nothing decoded yet. The readers
// below run only after has_exactly, so every member they look up is present.
struct WireEntry {
  std::uint64_t v = 0;
  std::string drive_id, device_id;
  std::uint64_t seq = 0;
  std::string op, object_type, object_id;
  std::uint64_t created_at = 0;
  std::string payload, payload_hash, parent_hash, signature, entry_hash;
};

// Any wrong type or out-of-range integer gives nothing, which the caller turns into one
// "entry:shape" error. The order of the reads here therefore never shows in the reported code. For
// example, a createdAt of 9223372036854775808 is one above the stored maximum and is refused.
std::optional<WireEntry> read_wire_entry(const json& object) {
  namespace m = detail::entry_member;
  WireEntry wire;
  std::optional<std::uint64_t> v = integer(object.at(m::kV), kMaxFormatVersion);
  std::optional<std::uint64_t> seq = integer(object.at(m::kSeq), kMaxStoredInteger);
  std::optional<std::uint64_t> created_at = integer(object.at(m::kCreatedAt), kMaxStoredInteger);
  if (!v || !seq || !created_at) return std::nullopt;
  wire.v = *v;
  wire.seq = *seq;
  wire.created_at = *created_at;
  // Pairs each member name with the field it fills. A new text member needs a row here as well as
  // a place in entry_member::kAll; without the row its field would stay empty and no error would
  // be raised.
  const std::pair<std::string_view, std::string*> texts[] = {
      {m::kDriveId, &wire.drive_id},
      {m::kDeviceId, &wire.device_id},
      {m::kOp, &wire.op},
      {m::kObjectType, &wire.object_type},
      {m::kObjectId, &wire.object_id},
      {m::kPayload, &wire.payload},
      {m::kPayloadHash, &wire.payload_hash},
      {m::kParentHash, &wire.parent_hash},
      {m::kSignature, &wire.signature},
      {m::kEntryHash, &wire.entry_hash},
  };
  for (const auto& [name, target] : texts) {
    auto value = text(object.at(name));
    if (!value) return std::nullopt;
    *target = std::move(*value);
  }
  return wire;
}

struct WireHead {
  std::uint64_t v = 0;
  std::string device_id;
  std::uint64_t latest_seq = 0;
  std::string latest_entry_hash, signature;
};

// Like read_wire_entry, gives nothing for any bad member, so the caller has one shape error. A
// latestSeq of 0 is accepted, unlike an entry's seq.
std::optional<WireHead> read_wire_head(const json& object) {
  namespace m = detail::head_member;
  std::optional<std::uint64_t> v = integer(object.at(m::kV), kMaxFormatVersion);
  std::optional<std::uint64_t> latest_seq = integer(object.at(m::kLatestSeq), kMaxStoredInteger);
  std::optional<std::string> device_id = text(object.at(m::kDeviceId));
  std::optional<std::string> hash = text(object.at(m::kLatestEntryHash));
  std::optional<std::string> signature = text(object.at(m::kSignature));
  if (!v || !latest_seq || !device_id || !hash || !signature) return std::nullopt;
  return WireHead{*v, std::move(*device_id), *latest_seq, std::move(*hash), std::move(*signature)};
}

// The signature member: "<prefix>:signature_b64" when it does not decode, then
// "<prefix>:signature_length" when it is not 64 bytes.
Result<Signature> decode_signature(const std::string& b64, std::string_view prefix) {
  const auto bytes = crypto::b64::decode(b64);
  if (!bytes) return malformed(std::string(prefix) + ":signature_b64");
  if (bytes->size() != kSignatureBytes) return malformed(std::string(prefix) + ":signature_length");
  Signature out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

// The entry's own checks come first, so a bad signature is reported even when the parent is wrong
// too. Use this when the hash of the previous entry is known; otherwise call the two steps
// separately.
Result<SignedEntry> verify_entry(ByteView bytes, std::string_view drive_id, ByteView public_key,
                                 const Hash& expected_parent) {
  auto entry = TRY(verify_entry_unlinked(bytes, drive_id, public_key));
  TRY(verify_link(entry, expected_parent));
  return entry;
}

// Runs every check that needs no neighbouring entry. It does not compare parent_hash with a
// previous entry, nor the payload with payload_hash; a caller must run verify_link for both before
// relying on the payload. The public key is the caller's choice and is not looked up from the
// device id in the bytes.
Result<SignedEntry> verify_entry_unlinked(ByteView bytes, std::string_view drive_id,
                                          ByteView public_key) {
  const auto parsed = crypto::jsonguard::parse_hardened(bytes, {kMaxEntryBytes, kMaxJsonDepth});
  if (!parsed) return malformed("entry:json");
  if (!has_exactly(*parsed, detail::entry_member::kAll)) return malformed("entry:fields");
  auto wire = read_wire_entry(*parsed);
  if (!wire) return malformed("entry:shape");
  if (wire->v != kFormatVersion) return malformed("entry:format_version");
  if (wire->seq == 0) return malformed("entry:seq_zero");
  if (wire->drive_id != drive_id) return malformed("entry:foreign_drive");
  // The device id is signed as written: only its canonical text names the device, so that one
  // journal cannot travel under two spellings.
  if (!contracts::ids::DeviceId::parse_canonical(wire->device_id)) {
    return malformed("entry:device_id");
  }
  const auto operation = contracts::enums::from_str<OperationType>(wire->op);
  // An unknown operation has its own error, naming the device and seq, instead of a malformed
  // code. Both values are as written in the bytes, because the signature has not been checked yet.
  if (!operation) {
    return std::unexpected(SyncError::unknown_operation(std::move(wire->device_id), wire->seq));
  }
  const auto object_type = parse_object_type(wire->object_type);
  if (!object_type) return malformed("entry:object_type");
  auto payload = crypto::b64::decode(wire->payload);
  if (!payload) return malformed("entry:payload_b64");
  const auto payload_hash = decode_exact<kHashBytes>(wire->payload_hash);
  if (!payload_hash) return malformed("entry:payload_hash_b64");
  const auto parent_hash = decode_exact<kHashBytes>(wire->parent_hash);
  if (!parent_hash) return malformed("entry:parent_hash_b64");
  const auto entry_hash = decode_exact<kHashBytes>(wire->entry_hash);
  if (!entry_hash) return malformed("entry:entry_hash_b64");
  const Signature signature = TRY(decode_signature(wire->signature, "entry"));
  // The first entry has no predecessor, so its parent hash must be all zero. This is the one link
  // that can be judged without another entry; for seq 2 and above verify_link decides.
  if (wire->seq == 1 && *parent_hash != Hash{}) {
    return std::unexpected(SyncError::chain_broken(std::move(wire->device_id), 1));
  }

  // The entry is filled in before the signature check because the canonical bytes are built from
  // its fields. It is returned only after both checks below pass.
  SignedEntry entry;
  entry.format_version = static_cast<std::uint16_t>(wire->v);
  entry.drive_id = std::move(wire->drive_id);
  entry.device_id = std::move(wire->device_id);
  entry.seq = wire->seq;
  entry.operation = *operation;
  entry.object_type = *object_type;
  entry.object_id = std::move(wire->object_id);
  entry.created_at = wire->created_at;
  entry.payload = std::move(*payload);
  entry.payload_hash = *payload_hash;
  entry.parent_hash = *parent_hash;
  entry.signature = signature;
  entry.entry_hash = *entry_hash;

  // The signed bytes are rebuilt from the decoded values, not taken from the received JSON, so the
  // order of the members in the text does not matter to the signature.
  const Bytes canonical =
      canonical_bytes_v1(entry.format_version, entry.fields(), entry.payload_hash);
  if (!crypto::sign::ed25519_verify(public_key, canonical, entry.signature)) {
    return std::unexpected(SyncError::signature_invalid(std::move(entry.device_id), entry.seq));
  }
  // The hash carried in the entry is recomputed, not taken over. It covers the signature as well
  // as the canonical bytes, so a change in either gives a different hash.
  if (chain_hash(canonical, entry.signature) != entry.entry_hash) {
    return std::unexpected(SyncError::entry_hash_mismatch(std::move(entry.device_id), entry.seq));
  }
  return entry;
}

// The parent is compared before the payload is hashed, so an entry wrong in both ways reports a
// broken chain. The payload is hashed as carried, after base64 decoding only, so no journal key is
// needed here.
Result<void> verify_link(const SignedEntry& entry, const Hash& expected_parent) {
  if (entry.parent_hash != expected_parent) {
    return std::unexpected(SyncError::chain_broken(entry.device_id, entry.seq));
  }
  if (crypto::blake3::blake3_hash(entry.payload) != entry.payload_hash) {
    return std::unexpected(SyncError::payload_hash_mismatch(entry.device_id, entry.seq));
  }
  return {};
}

// The head's JSON has no drive member; the caller's drive id goes into the signed bytes instead. A
// head signed for another drive therefore shows up as head_invalid, where an entry would report a
// foreign drive.
Result<HeadObject> verify_head(ByteView bytes, std::string_view drive_id, ByteView public_key) {
  const auto parsed = crypto::jsonguard::parse_hardened(bytes, {kMaxHeadBytes, kMaxJsonDepth});
  if (!parsed) return malformed("head:json");
  if (!has_exactly(*parsed, detail::head_member::kAll)) return malformed("head:fields");
  auto wire = read_wire_head(*parsed);
  if (!wire) return malformed("head:shape");
  if (wire->v != kFormatVersion) return malformed("head:format_version");
  if (!contracts::ids::DeviceId::parse_canonical(wire->device_id)) {
    return malformed("head:device_id");
  }
  const auto latest_entry_hash = decode_exact<kHashBytes>(wire->latest_entry_hash);
  if (!latest_entry_hash) return malformed("head:hash_b64");
  const Signature signature = TRY(decode_signature(wire->signature, "head"));
  const Bytes signed_bytes =
      head_signing_bytes(drive_id, wire->device_id, wire->latest_seq, *latest_entry_hash);
  if (!crypto::sign::ed25519_verify(public_key, signed_bytes, signature)) {
    return std::unexpected(SyncError::head_invalid(std::move(wire->device_id)));
  }
  // The device id is moved out only here, since the signed bytes and the error above still need
  // it.
  return HeadObject{
      .format_version = static_cast<std::uint16_t>(wire->v),
      .device_id = std::move(wire->device_id),
      .latest_seq = wire->latest_seq,
      .latest_entry_hash = *latest_entry_hash,
      .signature = signature,
  };
}

}  // namespace tamblorix::sync::journal
