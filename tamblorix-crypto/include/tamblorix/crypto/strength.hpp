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

// Never fails, and rates every byte: a NUL byte counts as one blank (the estimator reads C
// strings and would otherwise rate only what precedes it), and text past the estimator's
// detailed range counts by what it adds (see strength.cpp). The copies made for the estimator
// are wiped; the caller wipes the original.
[[nodiscard]] Estimate estimate(std::string_view passphrase);

}  // namespace tamblorix::crypto::strength
