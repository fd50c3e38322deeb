#pragma once

// Readers of the fields of an opened entry payload (a JSON object that passed the hardened
// parser). Each failure is malformed with the code the caller names.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::sync::apply::fields {

using base::Bytes;
using error::Result;
using error::SyncError;
using nlohmann::json;

// Every key of `required` is present and every present key is in `required` or `optional`;
// otherwise malformed `code`.
[[nodiscard]] Result<void> check_keys(const json& payload,
                                      std::initializer_list<std::string_view> required,
                                      std::initializer_list<std::string_view> optional,
                                      std::string_view code);

// The member, or null when it is absent or JSON null.
[[nodiscard]] const json* given(const json& payload, std::string_view key);

// A JSON string; absent, null or of another kind is malformed `code`.
[[nodiscard]] Result<std::string> text(const json& payload, std::string_view key,
                                       std::string_view code);
[[nodiscard]] Result<std::optional<std::string>> optional_text(const json& payload,
                                                               std::string_view key,
                                                               std::string_view code);

// Unpadded base64url; the field's name is the code.
[[nodiscard]] Result<Bytes> bytes(const json& payload, std::string_view key);
[[nodiscard]] Result<std::optional<Bytes>> optional_bytes(const json& payload,
                                                          std::string_view key);

// A JSON integer within signed 64 bits; the field's name is the code.
[[nodiscard]] Result<std::int64_t> integer(const json& payload, std::string_view key);

// A text holding a UUID in its canonical form: not a string is `code`, anything else `bad_id`.
// The payload is sealed as written, so another spelling would be a second text for one change.
template <class Id>
[[nodiscard]] Result<Id> id(const json& payload, std::string_view key, std::string_view code,
                            std::string_view bad_id) {
  const auto value = TRY(text(payload, key, code));
  auto parsed = Id::parse_canonical(value);
  if (!parsed) return std::unexpected(SyncError::malformed(std::string(bad_id)));
  return *parsed;
}

template <class Id>
[[nodiscard]] Result<std::optional<Id>> optional_id(const json& payload, std::string_view key,
                                                    std::string_view code,
                                                    std::string_view bad_id) {
  if (given(payload, key) == nullptr) return std::optional<Id>{};
  return std::optional<Id>{TRY(id<Id>(payload, key, code, bad_id))};
}

}  // namespace tamblorix::sync::apply::fields
