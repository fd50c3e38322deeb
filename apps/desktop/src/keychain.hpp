#pragma once

// The one wrapper over libsecret: items of the application's schema in the Secret Service of
// the session bus, addressed by account. No caller sees GLib types or error codes. Failures
// carry the library's message, which names neither the account's value nor any secret.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/base/secret.hpp"

namespace tamblorix::app::keychain {

struct Failure {
  // kOpen: the Secret Service could not be reached at all (no session bus, no keyring daemon);
  // kAccess: it answered, but refused or failed the operation on the item.
  enum class Step { kOpen, kAccess } step = Step::kAccess;
  std::string message;
};

// The item's data; empty when there is no item.
[[nodiscard]] std::expected<std::optional<base::SecretBytes>, Failure> read(
    std::string_view account);
// Adds the item or replaces its data.
[[nodiscard]] std::expected<void, Failure> write(std::string_view account, std::string_view value);
// Removes the item; no item is success.
[[nodiscard]] std::expected<void, Failure> erase(std::string_view account);

}  // namespace tamblorix::app::keychain
