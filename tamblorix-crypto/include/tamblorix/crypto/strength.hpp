#pragma once

// Passphrase strength, shown while the user chooses a passphrase. zxcvbn-c estimates the
// guessing entropy and finds the weak patterns; this module turns that into a score from 0
// (weakest) to 4 and into feedback sentences of our own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamblorix::crypto::strength {

struct Estimate {
  std::uint8_t score = 0;
  // One sentence naming the main weakness, absent when there is none worth naming.
  std::optional<std::string> warning;
  // Sentences of advice; empty for a strong passphrase.
  std::vector<std::string> suggestions;
};

// Never fails. Every byte counts, NUL bytes included (each is rated as one symbol character:
// the estimator reads C strings, and stopping at a NUL would over-rate "abc\0..." by what
// follows it). The copy made for the estimator is wiped; the caller wipes the original.
[[nodiscard]] Estimate estimate(std::string_view passphrase);

}  // namespace tamblorix::crypto::strength
