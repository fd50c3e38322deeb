#pragma once

// Strict readers of parsed JSON members, shared by the archive header and the payload. Each
// returns nothing when the value is not exactly what the record allows; the caller turns that
// into its own shape code.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/ids.hpp"

namespace tamblorix::backup::json_read {

using Json = nlohmann::json;

// True when `value` is an object holding every `required` member, any of the `optional` ones
// and nothing else.
[[nodiscard]] bool has_members(const Json& value, std::initializer_list<std::string_view> required,
                               std::initializer_list<std::string_view> optional = {});

// An integer written without fraction or exponent, not as -0, within 0..max.
[[nodiscard]] std::optional<std::uint64_t> unsigned_int(const Json& value, std::uint64_t max);
// An integer written without fraction or exponent, not as -0, within the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> signed_int(const Json& value);
[[nodiscard]] const std::string* text(const Json& value);
// A string of strict unpadded base64url.
[[nodiscard]] std::optional<base::Bytes> base64url(const Json& value);
// A string holding a drive id in its canonical lowercase hyphenated form only.
[[nodiscard]] std::optional<contracts::ids::DriveId> canonical_drive_id(const Json& value);

}  // namespace tamblorix::backup::json_read
