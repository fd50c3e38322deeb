// The JSON forms of the pairing messages. Readers check form only (members, types, base64url of
// the sealed key); the protocol checks the values.

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "tamblorix/app/pairing.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/recipient_json.hpp"

namespace tamblorix::app::pairing {
namespace {

using error::CmdError;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Position matters as much as spelling. read_response picks values by index (m[0] is v, m[8] is
// signature), and a message sent as a bare array is matched purely by this order, so moving a name
// changes both readings.
constexpr std::array<std::string_view, 9> kResponseMembers = {
    "v",           "driveId",     "deviceId", "displayName", "platform",
    "signingPub",  "exchangePub", "nonce",    "signature"};
// Same contract as above for read_transport, where m[4] must stay the expiry and m[6] the sealed
// key, because these two and v are not read as plain text.
constexpr std::array<std::string_view, 8> kTransportMembers = {
    "v", "driveId", "admitterDeviceId", "joinerDeviceId", "expiresAt",
    "nonce", "wrappedMaster", "signature"};

// The member values in table order: an object holding each name and no other, or an array of
// exactly as many values. Both parsers have already refused repeated keys.
std::optional<std::vector<const Json*>> members(const Json& value,
                                                std::span<const std::string_view> names) {
  // The pointers borrow from the parsed value, so it has to outlive the list; both readers keep it
  // in a local until they return.
  std::vector<const Json*> out;
  if (value.is_array()) {
    if (value.size() != names.size()) return std::nullopt;
    for (const auto& item : value) out.push_back(&item);
    return out;
  }
  // Equal size plus every name found leaves no room for an extra member: nine members with one
  // misspelt pass the size test and then fail the lookup.
  if (!value.is_object() || value.size() != names.size()) return std::nullopt;
  for (const auto name : names) {
    const auto found = value.find(name);
    if (found == value.end()) return std::nullopt;
    out.push_back(&*found);
  }
  return out;
}

// Whole numbers only: a fraction or an exponent makes the reader keep a float, refused here.
std::optional<std::uint16_t> read_u16(const Json& value) {
  // A negative number is kept as a signed integer and stops here. 65535 passes, while 65536 is
  // refused below instead of being cut down to 0.
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

std::optional<std::int64_t> read_i64(const Json& value) {
  // The parser stores non-negative integers as unsigned and negative ones as signed, so both kinds
  // need a branch. This one comes first because is_number_integer is true for unsigned values too,
  // and 9223372036854775808 would then turn negative instead of being refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Leaves out untouched when the value is not a string, so a caller must look at the result before
// using it.
bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Accepts the sealed key in two forms: an object, left to recipient_json, or an array of exactly
// three base64url strings in the field order of RecipientSealed. One string that fails to decode
// refuses the whole value; the decoded lengths are not examined here.
std::optional<crypto::recipient::RecipientSealed> read_sealed(const Json& value) {
  if (value.is_object()) {
    auto sealed = crypto::recipient_json::decode(value);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
  }
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<base::Bytes, 3> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!value[i].is_string()) return std::nullopt;
    auto decoded = crypto::b64::decode(value[i].get<std::string>());
    if (!decoded) return std::nullopt;
    fields[i] = std::move(*decoded);
  }
  return crypto::recipient::RecipientSealed{std::move(fields[0]), std::move(fields[1]),
                                            std::move(fields[2])};
}

// The ordinary reader keeps the last of two equal keys without a word; this remembers the keys
// of every open object so that a repeated member is refused.
Json parse_without_repeats(std::string_view text) {
  // One set for each object still open, innermost last. {"a":1,"b":{"a":2}} is accepted because
  // the inner a goes into its own set; {"a":1,"a":2} inserts twice into the same set and is
  // refused.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end: open.pop_back(); break;
      case Json::parse_event_t::key:
        // A key event arrives only inside an open object, so back() has a set to work on.
        if (!open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    // Returning false would drop the element from the result, so repeats are only flagged and
    // judged once parsing ends.
    return true;
  };
  Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  // A repeat takes the same discarded form as a syntax error, which lets the caller test for both
  // at once.
  if (repeated) return Json(Json::value_t::discarded);
  return value;
}

template <class Object>
CmdResult<std::string> dump(const Object& object, std::string_view code) {
  // dump throws when a string is not valid UTF-8. Catching it here keeps exceptions from the
  // writers' callers, who get an internal error with the given code.
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(CmdError::internal(code));
  }
}

}  // namespace

CmdResult<std::string> write_offer(const PairingOffer& offer) {
  // The ordered type keeps members in the order they are assigned, where plain json would sort
  // them by name.
  Ordered out;
  out["v"] = offer.v;
  out["driveId"] = offer.drive_id;
  out["deviceId"] = offer.device_id;
  out["signingPub"] = crypto::b64::encode(offer.signing_pub);
  out["exchangePub"] = crypto::b64::encode(offer.exchange_pub);
  out["ephemeralPub"] = crypto::b64::encode(offer.ephemeral_pub);
  out["nonce"] = crypto::b64::encode(offer.nonce);
  out["expiresAt"] = offer.expires_at;
  out["signature"] = crypto::b64::encode(offer.signature);
  return dump(out, "pairing:offer_encode");
}

CmdResult<PairingResponse> read_response(std::string_view text) {
  const auto malformed = [] { return std::unexpected(CmdError::invalid("pairing:payload_malformed")); };
  const Json value = parse_without_repeats(text);
  if (value.is_discarded()) return malformed();
  const auto found = members(value, kResponseMembers);
  if (!found) return malformed();
  const auto& m = *found;
  // Only v is converted. The keys, nonce and signature stay as the text received, so whoever uses
  // them still has to decode them.
  PairingResponse out;
  const auto v = read_u16(*m[0]);
  if (!v) return malformed();
  out.v = *v;
  // The chain stops at the first value that is not a string; the half-filled response is then
  // dropped, never returned.
  const bool texts = read_text(*m[1], out.drive_id) && read_text(*m[2], out.device_id) &&
                     read_text(*m[3], out.display_name) && read_text(*m[4], out.platform) &&
                     read_text(*m[5], out.signing_pub) && read_text(*m[6], out.exchange_pub) &&
                     read_text(*m[7], out.nonce) && read_text(*m[8], out.signature);
  if (!texts) return malformed();
  return out;
}

CmdResult<std::string> write_transport(const PairingTransport& transport) {
  Ordered out;
  out["v"] = transport.v;
  out["driveId"] = transport.drive_id;
  out["admitterDeviceId"] = transport.admitter_device_id;
  out["joinerDeviceId"] = transport.joiner_device_id;
  out["expiresAt"] = transport.expires_at;
  // The nonce and signature are already text in this struct, so they are not encoded again as they
  // are in write_offer.
  out["nonce"] = transport.nonce;
  out["wrappedMaster"] = crypto::recipient_json::encode(transport.wrapped_master);
  out["signature"] = transport.signature;
  return dump(out, "pairing:transport_encode");
}

CmdResult<PairingTransport> read_transport(std::string_view text) {
  const auto malformed = [] {
    return std::unexpected(CmdError::invalid("pairing:transport_malformed"));
  };
  // Size and nesting limits are handed to the parser, so a message beyond them is refused before
  // any member is looked at.
  const auto value = crypto::jsonguard::parse_hardened(
      text, {.max_bytes = kMaxTransportBytes, .max_depth = kTransportMaxDepth});
  if (!value) return malformed();
  const auto found = members(*value, kTransportMembers);
  if (!found) return malformed();
  const auto& m = *found;
  PairingTransport out;
  const auto v = read_u16(*m[0]);
  const auto expires_at = read_i64(*m[4]);
  auto sealed = read_sealed(*m[6]);
  // All three conversions are checked before any is dereferenced, and each failure gives the same
  // code as a syntax error.
  if (!v || !expires_at || !sealed) return malformed();
  out.v = *v;
  out.expires_at = *expires_at;
  out.wrapped_master = std::move(*sealed);
  const bool texts = read_text(*m[1], out.drive_id) &&
                     read_text(*m[2], out.admitter_device_id) &&
                     read_text(*m[3], out.joiner_device_id) && read_text(*m[5], out.nonce) &&
                     read_text(*m[7], out.signature);
  if (!texts) return malformed();
  return out;
}

}  // namespace tamblorix::app::pairing
