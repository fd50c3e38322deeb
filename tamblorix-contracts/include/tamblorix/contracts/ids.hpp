#pragma once

// Typed identifiers: ten distinct value types over one 16-byte UUID each, so that a NodeId can
// never be passed where a VersionId is expected.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tamblorix::contracts::ids {

using UuidBytes = std::array<std::uint8_t, 16>;

// Why a text is not a UUID. Callers turn it into their own error; it is never shown to users.
struct UuidParseError {
  std::string message;
};

namespace detail {
// Fresh version-4 bytes from the operating system's random source; stops the process with a
// message if the source fails, since no identifier can be made without it.
UuidBytes random_v4();
std::expected<UuidBytes, UuidParseError> parse(std::string_view text);
// 36-character lowercase hyphenated form.
std::string format_hyphenated(const UuidBytes& bytes);
// 32 lowercase hex digits, no hyphens.
std::string format_simple(const UuidBytes& bytes);
}  // namespace detail

template <class Tag>
class Id {
 public:
  // The nil identifier (all zero). Only useful as a placeholder before assignment.
  constexpr Id() = default;
  constexpr explicit Id(const UuidBytes& bytes) : bytes_(bytes) {}

  // A fresh random version-4 identifier.
  [[nodiscard]] static Id generate() { return Id(detail::random_v4()); }

  // Accepts the hyphenated (36), simple (32), braced (38) and urn:uuid: (45) forms, hex
  // digits in either case.
  [[nodiscard]] static std::expected<Id, UuidParseError> parse(std::string_view text) {
    auto bytes = detail::parse(text);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return Id(*bytes);
  }

  // Accepts the hyphenated lowercase form only: the reader of a signed or sealed record, where
  // another spelling of the same id would give one record a second text.
  [[nodiscard]] static std::expected<Id, UuidParseError> parse_canonical(std::string_view text) {
    auto id = parse(text);
    if (id && id->to_string() != text) {
      return std::unexpected(UuidParseError{"not the hyphenated lowercase form"});
    }
    return id;
  }

  // Hyphenated lowercase form: the form stored in the catalogue and named in associated data.
  [[nodiscard]] std::string to_string() const { return detail::format_hyphenated(bytes_); }
  // 32 lowercase hex digits: the object store's file name and an object's storage identifier.
  [[nodiscard]] std::string to_simple() const { return detail::format_simple(bytes_); }

  [[nodiscard]] const UuidBytes& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const Id&, const Id&) = default;
  friend constexpr bool operator==(const Id&, const Id&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Id& id) { return os << id.to_string(); }

 private:
  UuidBytes bytes_{};
};

using DriveId = Id<struct DriveIdTag>;
using NodeId = Id<struct NodeIdTag>;
using VersionId = Id<struct VersionIdTag>;
using DeviceId = Id<struct DeviceIdTag>;
using ProviderId = Id<struct ProviderIdTag>;
using TransferId = Id<struct TransferIdTag>;
using ShareId = Id<struct ShareIdTag>;
using ConflictId = Id<struct ConflictIdTag>;
using EnvelopeId = Id<struct EnvelopeIdTag>;
using ObjectId = Id<struct ObjectIdTag>;

}  // namespace tamblorix::contracts::ids

template <class Tag>
struct std::hash<tamblorix::contracts::ids::Id<Tag>> {
  std::size_t operator()(const tamblorix::contracts::ids::Id<Tag>& id) const noexcept {
    // Random identifiers: any 8 of their bytes are already well mixed.
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | id.bytes()[i];
    return h;
  }
};
