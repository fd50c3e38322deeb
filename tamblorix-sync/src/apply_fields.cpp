// Field readers of entry payloads.

#include "apply_fields.hpp"

#include <algorithm>
#include <limits>

#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sync::apply::fields {
namespace {

// The code is copied into a string of its own, so the error stays valid after the caller's view,
// often the key itself, is gone.
std::unexpected<SyncError> bad(std::string_view code) {
  return std::unexpected(SyncError::malformed(std::string(code)));
}

}  // namespace

Result<void> check_keys(const json& payload, std::initializer_list<std::string_view> required,
                        std::initializer_list<std::string_view> optional, std::string_view code) {
  for (const auto key : required) {
    // A key whose value is JSON null counts as present here; a required null is refused only
    // later, when a reader such as `text` goes through `given`.
    if (!payload.contains(key)) return bad(code);
  }
  for (const auto& [key, value] : payload.items()) {
    const auto listed = [&key](std::string_view name) { return name == key; };
    if (std::ranges::none_of(required, listed) && std::ranges::none_of(optional, listed)) {
      return bad(code);
    }
  }
  return {};
}

const json* given(const json& payload, std::string_view key) {
  const auto it = payload.find(key);
  // The end test has to come first, since the iterator may not be dereferenced at the end. The
  // pointer returned below refers into `payload` and is good only while that object lives
  // unchanged.
  if (it == payload.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> text(const json& payload, std::string_view key, std::string_view code) {
  const json* value = given(payload, key);
  if (value == nullptr || !value->is_string()) return bad(code);
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& payload, std::string_view key,
                                                 std::string_view code) {
  // Only absent or null gives an empty optional; a present value of the wrong kind still fails in
  // `text`.
  if (given(payload, key) == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(text(payload, key, code))};
}

Result<Bytes> bytes(const json& payload, std::string_view key) {
  const auto value = TRY(text(payload, key, key));
  auto decoded = crypto::b64::decode(value);
  if (!decoded) return bad(key);
  return Bytes(decoded->begin(), decoded->end());
}

Result<std::optional<Bytes>> optional_bytes(const json& payload, std::string_view key) {
  if (given(payload, key) == nullptr) return std::optional<Bytes>{};
  return std::optional<Bytes>{TRY(bytes(payload, key))};
}

Result<std::int64_t> integer(const json& payload, std::string_view key) {
  const json* value = given(payload, key);
  if (value == nullptr) return bad(key);
  // The library also reports unsigned numbers as integers, and its parser stores non-negative ones
  // as unsigned, so parsed input reaches this branch only when negative. A float such as 1.0
  // matches neither branch and is refused.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    // Compared while still unsigned, so the cast cannot wrap: 9223372036854775807 passes,
    // 9223372036854775808 falls through to the error.
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return bad(key);
}

}  // namespace tamblorix::sync::apply::fields
