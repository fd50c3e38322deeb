#pragma once

// Strict reading of the records that arrive from another party as JSON (bundles, invitations):
// each object may hold only its own members, each member must have its JSON type, integers must
// be in their field's range and base64url canonical. Every refusal is Invalid "decode".

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing::json_record {

using base::Bytes;
using error::Result;
using error::ShareError;
using nlohmann::json;

inline ShareError decode_error() { return ShareError::invalid("decode"); }

// One JSON object of a record whose members are exactly `names` (some of them optional).
class Record {
 public:
  static Result<Record> of(const json& value, std::span<const std::string_view> names) {
    if (!value.is_object()) return std::unexpected(decode_error());
    for (const auto& [key, member] : value.items()) {
      bool known = false;
      for (std::string_view name : names) known = known || key == name;
      if (!known) return std::unexpected(decode_error());
    }
    return Record(value);
  }

  // A present member; absence is a refusal.
  [[nodiscard]] Result<const json*> required(std::string_view name) const {
    const auto it = value_->find(name);
    if (it == value_->end()) return std::unexpected(decode_error());
    return &*it;
  }
  // Absent or null: none.
  [[nodiscard]] const json* optional(std::string_view name) const {
    const auto it = value_->find(name);
    return it == value_->end() || it->is_null() ? nullptr : &*it;
  }

 private:
  explicit Record(const json& value) : value_(&value) {}
  const json* value_;
};

// A member to read: present, or the refusal of a required one that is missing.
using Slot = Result<const json*>;

inline Result<std::uint64_t> read_uint(Slot slot, std::uint64_t max) {
  const json* value = TRY(std::move(slot));
  // nlohmann reads a fraction, an exponent or an integer past 64 bits as a float, and a
  // negative integer as signed: only the unsigned form is an integer in range.
  if (!value->is_number_unsigned()) return std::unexpected(decode_error());
  const auto out = value->get<std::uint64_t>();
  if (out > max) return std::unexpected(decode_error());
  return out;
}

// Any integer of the signed 64-bit range; fractions and exponents are refused.
inline Result<std::int64_t> read_int(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (!value->is_number_unsigned()) return std::unexpected(decode_error());
  const auto out = value->get<std::uint64_t>();
  if (out > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(decode_error());
  return static_cast<std::int64_t>(out);
}

inline Result<const std::string*> read_string(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(decode_error());
  return &value->get_ref<const std::string&>();
}

template <class Id>
Result<Id> read_id(Slot value) {
  auto id = Id::parse_canonical(*TRY(read_string(std::move(value))));
  if (!id) return std::unexpected(decode_error());
  return *id;
}

template <class E>
Result<E> read_enum(Slot value) {
  auto parsed = contracts::enums::from_str<E>(*TRY(read_string(std::move(value))));
  if (!parsed) return std::unexpected(decode_error());
  return *parsed;
}

inline Result<Bytes> read_bytes(Slot value) {
  auto bytes = crypto::b64::decode(*TRY(read_string(std::move(value))));
  if (!bytes) return std::unexpected(decode_error());
  return std::move(bytes).value();
}

template <class Id>
Result<std::optional<Id>> read_optional_id(const json* value) {
  if (value == nullptr) return std::optional<Id>();
  return std::optional<Id>(TRY(read_id<Id>(value)));
}

}  // namespace tamblorix::sharing::json_record
