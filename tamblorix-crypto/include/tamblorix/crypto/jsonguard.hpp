#pragma once

// The hardened JSON parser: every JSON text that comes from outside the device (decrypted
// manifests, journal entries and heads from a provider, pasted pairing and invitation texts,
// backup headers) goes through parse_hardened before anything reads it.
//
// Our own one-pass scanner checks, in this order: the byte cap (before anything else, so an
// oversized text is not read at all), UTF-8, then the nesting cap, string escapes (surrogate
// pairs included) and duplicate keys within one object, compared after decoding ("\u0061"
// equals "a"). Only a text that passes is handed to nlohmann, which checks the grammar. Memory
// is bounded by max_depth frames plus the keys of the objects open at one time.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"

namespace tamblorix::crypto::jsonguard {

struct JsonLimits {
  // The longest accepted input, in bytes.
  std::uint64_t max_bytes = 0;
  // The most objects and arrays open at one time; 0 accepts only a scalar.
  std::uint64_t max_depth = 0;
};

// Every rejection is JsonRejected with one of these messages:
//   "input of N bytes exceeds cap of M bytes", "input is not valid UTF-8",
//   "nesting deeper than N levels", "duplicate object key \"k\"" (a long key is cut, see below),
//   "unterminated string", "unterminated escape", "invalid escape \c",
//   "truncated unicode escape", "non-hex unicode escape", "truncated surrogate pair",
//   "lone high surrogate", "invalid low surrogate", "lone low surrogate", or
//   "not valid JSON: <reason>".
// A duplicate key is echoed by its first 32 characters followed by "..." when it is longer, and
// control characters in echoed text are escaped, so a message stays short and safe to log.
// The reader's reason never quotes the input.
[[nodiscard]] error::Result<nlohmann::json> parse_hardened(ByteView input,
                                                           const JsonLimits& limits);
[[nodiscard]] error::Result<nlohmann::json> parse_hardened(std::string_view input,
                                                           const JsonLimits& limits);

// The same checks, in the same order and with the same messages, but the reader hands the text
// to `handler` event by event instead of building a value tree, so that a reader of a large
// document holds only what it keeps. Events reach the handler only once the scan has passed;
// when the reader then refuses the text, the handler has seen the events before the fault and
// the refusal is returned. The handler should not stop the reader (return false) itself: that
// is reported as "not valid JSON: the reader stopped".
using Sax = nlohmann::json_sax<nlohmann::json>;
[[nodiscard]] error::Result<void> parse_hardened_sax(ByteView input, const JsonLimits& limits,
                                                     Sax& handler);
[[nodiscard]] error::Result<void> parse_hardened_sax(std::string_view input,
                                                     const JsonLimits& limits, Sax& handler);

}  // namespace tamblorix::crypto::jsonguard
