/*
 * Reads typed values out of parsed JSON without converting them: a wrong type, a value out of
 * range or an unaccepted spelling gives an empty result. Callers run has_members first, because
 * indexing a const object requires that the key exists.
 */
#include "json_read.hpp"

#include <algorithm>
#include <limits>

#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::backup::json_read {
namespace {

// The reader keeps a non-negative literal as unsigned and a negative one as signed, so a signed
// zero can only have been written "-0".
bool is_negative_zero(const Json& value) {
  return value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0;
}

}  // namespace

// Each required name must be present, and a name in neither list fails the check.
bool has_members(const Json& value, std::initializer_list<std::string_view> required,
                 std::initializer_list<std::string_view> optional) {
  if (!value.is_object()) return false;
  for (const auto name : required) {
    if (!value.contains(name)) return false;
  }
  for (const auto& [name, member] : value.items()) {
    const auto listed = [&](std::string_view candidate) { return candidate == name; };
    if (std::none_of(required.begin(), required.end(), listed) &&
        std::none_of(optional.begin(), optional.end(), listed)) {
      return false;
    }
  }
  return true;
}

// Refuses -1 and also 5.0, which the parser keeps as a floating-point number.
std::optional<std::uint64_t> unsigned_int(const Json& value, std::uint64_t max) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > max) return std::nullopt;
  return number;
}

std::optional<std::int64_t> signed_int(const Json& value) {
  // Values above the signed maximum are refused, so 9223372036854775808 does not wrap to a
  // negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer() || is_negative_zero(value)) return std::nullopt;
  return value.get<std::int64_t>();
}

// Null for anything but a string. The pointer leads into value and is valid only as long as value
// is.
const std::string* text(const Json& value) { return value.get_ptr<const std::string*>(); }

std::optional<base::Bytes> base64url(const Json& value) {
  const auto* encoded = text(value);
  if (encoded == nullptr) return std::nullopt;
  auto decoded = crypto::b64::decode(*encoded);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<contracts::ids::DriveId> canonical_drive_id(const Json& value) {
  const auto* id_text = text(value);
  if (id_text == nullptr) return std::nullopt;
  auto id = contracts::ids::DriveId::parse(*id_text);
  // Comparing with the printed form admits a single spelling per id, even where parse would accept
  // others.
  if (!id || id->to_string() != *id_text) return std::nullopt;
  return *id;
}

}  // namespace tamblorix::backup::json_read
