#pragma once

// Fixed texts that enter associated data and key derivations. They are part of every sealed
// value and derived key ever written: changing one makes all existing data unreadable, so each
// is frozen by a golden vector in the tests and checked here at compile time.

#include <cstddef>
#include <string_view>

namespace tamblorix::crypto::labels {

// Printable ASCII without the associated-data separators, so a label can never be confused
// with the structure that follows it.
consteval bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7e || c == '|' || c == '=' || c == '%') return false;
  }
  return !text.empty();
}

// Starts every associated-data text; names the format and its version 1.
inline constexpr std::string_view kAadPrefix = "tamblorix/aad/v1.0";
static_assert(kAadPrefix.size() == 18, "the associated-data prefix is 18 characters");
static_assert(is_plain_ascii(kAadPrefix));

// HKDF salt of keys derived from an X25519 agreement (sealing to a recipient).
inline constexpr std::string_view kAgreementHkdfSalt = "tamblorix/agreement/v1";
static_assert(kAgreementHkdfSalt.size() == 22, "the agreement HKDF salt is 22 characters");
static_assert(is_plain_ascii(kAgreementHkdfSalt));

}  // namespace tamblorix::crypto::labels
