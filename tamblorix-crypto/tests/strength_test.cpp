#include "tamblorix/crypto/strength.hpp"

#include <gtest/gtest.h>

#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::strength {
namespace {

struct Calibration {
  const char* kind;
  std::string_view passphrase;
  int min_score;
  int max_score;
};

// What the meter must say about typical choices. Ranges where two neighbouring scores are
// both defensible; exact where the answer is clear.
const Calibration kCalibration[] = {
    {"empty", "", 0, 0},
    {"common", "password", 0, 0},
    {"common", "iloveyou", 0, 0},
    {"common", "12345678", 0, 0},
    {"common with digits", "monkey123", 0, 0},
    {"leet", "P@ssw0rd", 0, 0},
    {"leet", "c0rr3ct", 0, 1},
    {"keyboard walk", "qwerty", 0, 0},
    {"keyboard walk", "asdfghjkl", 0, 1},
    {"keyboard walk", "zxcvbnm,./", 0, 1},
    {"keyboard walk", "1qaz2wsx3edc", 1, 2},
    {"date", "19/05/1987", 0, 1},
    {"date", "05121990", 0, 1},
    {"word, year, symbol", "Summer2019!", 0, 1},
    {"repeat", "aaaaaaa", 0, 0},
    {"repeat", "abcabcabc", 0, 0},
    {"long random", "xK9#mQ2$vL7p", 4, 4},
    {"long random", "kX7qT2mZ9vR4nB8w", 4, 4},
    {"four random words", "correct horse battery staple", 4, 4},
    {"four random words", "ocean velvet tornado pickle", 4, 4},
    {"four random words", "correcthorsebatterystaple", 3, 4},
};

TEST(Strength, ScoresAreCalibrated) {
  for (const Calibration& c : kCalibration) {
    const Estimate e = estimate(c.passphrase);
    EXPECT_GE(e.score, c.min_score) << c.kind << ": " << c.passphrase;
    EXPECT_LE(e.score, c.max_score) << c.kind << ": " << c.passphrase;
    // Feedback exactly for the weak ones.
    EXPECT_EQ(e.suggestions.empty(), e.score >= 3) << c.passphrase;
    if (e.score >= 3) {
      EXPECT_FALSE(e.warning.has_value()) << c.passphrase;
    }
  }
}

TEST(Strength, EmptyPassphraseGetsAdviceButNoWarning) {
  const Estimate e = estimate("");
  EXPECT_EQ(e.score, 0);
  EXPECT_FALSE(e.warning.has_value());
  EXPECT_EQ(e.suggestions, (std::vector<std::string>{
                               "Use four or more random words.",
                               "Length matters more than symbols, digits or capital letters."}));
}

TEST(Strength, WarningNamesTheWeakestPattern) {
  struct Case {
    std::string_view passphrase;
    const char* warning;
  };
  const Case cases[] = {
      {"password", "This passphrase appears on lists of commonly used passwords."},
      {"P@ssw0rd",
       "Swapping letters for look-alike digits or symbols does not fool guessing tools."},
      {"zxcvbnm,./", "Rows of neighbouring keys are among the first things tried."},
      {"aaaaaaa", "Repeated characters or groups add almost no strength."},
      {"abcdefg", "Runs such as abc or 4321 are easy to guess."},
      {"19/05/1987", "Dates and years are easy to guess."},
  };
  for (const Case& c : cases) {
    const Estimate e = estimate(c.passphrase);
    ASSERT_TRUE(e.warning.has_value()) << c.passphrase;
    EXPECT_EQ(*e.warning, c.warning) << c.passphrase;
    ASSERT_FALSE(e.suggestions.empty());
    EXPECT_EQ(e.suggestions.front(), "Add more words, preferably ones not usually seen together.");
  }
}

TEST(Strength, NulBytesDoNotCutThePassphraseShort) {
  using namespace std::string_view_literals;
  // Rated as a whole: what follows a NUL counts, as a separator would.
  const Estimate with_nuls = estimate("correct\0horse\0battery\0staple"sv);
  EXPECT_EQ(with_nuls.score, estimate("correct horse battery staple").score);
  EXPECT_GT(with_nuls.score, estimate("correct").score);
  EXPECT_EQ(estimate("\0\0\0\0"sv).score, estimate("    ").score);
  // And a weak head does not hide behind a NUL either.
  EXPECT_EQ(estimate("a\0kX7qT2mZ9vR4nB8w"sv).score, 4);
}

TEST(Strength, LongestAcceptedInputIsRatedWhole) {
  // The command layer lets through at most 256 bytes; the strength of such a passphrase may
  // lie entirely past what the estimator matches in detail.
  std::string tail;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const Bytes random = rng::random_bytes(156);
  for (std::uint8_t b : random) tail += alphabet[b % alphabet.size()];
  const std::string weak_head(100, 'a');
  EXPECT_EQ(estimate(weak_head).score, 0);
  EXPECT_EQ(estimate(weak_head + tail).score, 4);
  EXPECT_EQ((weak_head + tail).size(), 256u);
  // A tail that only repeats the head adds next to nothing.
  EXPECT_LE(estimate(std::string(256, 'a')).score, 1);
  EXPECT_LE(estimate(std::string(256, 'a')).score, estimate(std::string(300, 'a')).score);
  std::string phrase;
  while (phrase.size() < 256) phrase += "password";
  EXPECT_LE(estimate(phrase.substr(0, 256)).score, 1);
}

TEST(Strength, ArbitraryBytesNeverBreakTheEstimate) {
  for (std::size_t length : {1u, 2u, 31u, 255u, 256u, 257u, 1024u}) {
    for (int round = 0; round < 20; ++round) {
      const Bytes bytes = rng::random_bytes(length);
      const Estimate e =
          estimate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      EXPECT_LE(e.score, 4);
    }
  }
}

}  // namespace
}  // namespace tamblorix::crypto::strength
