#include "tamblorix/crypto/strength.hpp"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::strength {
namespace {

// Score bands by the estimated number of guesses: fewer than 10^3 is 0, fewer than 10^6 is 1,
// fewer than 10^8 is 2, fewer than 10^10 is 3, else 4. These are the bands users of such
// meters know; the drive's key derivation makes each guess costly, but the meter does not
// count on that.
struct Band {
  std::uint8_t score;
  double min_log10_guesses;
};
constexpr Band kBands[] = {{4, 10.0}, {3, 8.0}, {2, 6.0}, {1, 3.0}, {0, 0.0}};

// Feedback is given only below this score, where a weakness is worth naming.
constexpr std::uint8_t kFeedbackBelow = 3;

constexpr const char* kAddWords = "Add more words, preferably ones not usually seen together.";

struct Advice {
  const char* warning;
  const char* suggestion;
};

// Advice for the pattern that covers most of the passphrase.
Advice advice_for(ZxcTypeMatch_t type, bool repeated, bool whole) {
  if (repeated || type == REPEATS_MATCH) {
    return {"Repeated characters or groups add almost no strength.",
            "Avoid repeating words or characters."};
  }
  switch (type) {
    case DICTIONARY_MATCH:
    case USER_MATCH:
      return {whole ? "This passphrase appears on lists of commonly used passwords."
                    : "A common word or name on its own is easy to guess.",
              "Avoid single common words and names."};
    case DICT_LEET_MATCH:
    case USER_LEET_MATCH:
      return {"Swapping letters for look-alike digits or symbols does not fool guessing tools.",
              "Avoid predictable substitutions such as 0 for o or @ for a."};
    case SEQUENCE_MATCH:
      return {"Runs such as abc or 4321 are easy to guess.", "Avoid runs of letters or digits."};
    case SPATIAL_MATCH:
      return {"Rows of neighbouring keys are among the first things tried.",
              "Avoid keyboard patterns, even ones with turns."};
    case DATE_MATCH:
    case YEAR_MATCH:
      return {"Dates and years are easy to guess.", "Avoid dates and years connected to you."};
    default:
      return {"This passphrase is too short.", nullptr};
  }
}

struct InfoFree {
  void operator()(ZxcMatch_t* info) const { ZxcvbnFreeInfo(info); }
};
using MatchInfo = std::unique_ptr<ZxcMatch_t, InfoFree>;

// zxcvbn-c matches only the first 100 bytes in detail and rates the rest as if it were weak,
// so a passphrase whose strength lies past byte 100 would be rated by its head alone. Longer
// passphrases are therefore rated window by window (50 bytes each). The first window counts
// in full. A later window that already occurs earlier in the text (a repeated phrase, a run of
// one character) adds nothing; any other adds the smaller of its own rating and what it adds
// to the window before it (the pair is rated together, within the detailed range, so words
// cut by the window border are not counted twice).
constexpr std::size_t kDetailedBytes = 100;
constexpr std::size_t kWindowBytes = kDetailedBytes / 2;

// Entropy in bits of text[begin, end), through a NUL-terminated wiping copy in which every NUL
// byte stands as a blank (the estimator reads C strings and would stop at the first NUL).
double rate(std::string_view text, MatchInfo* info = nullptr) {
  base::SecretBytes copy(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    copy.data()[i] = text[i] == '\0' ? ' ' : static_cast<std::uint8_t>(text[i]);
  }
  ZxcMatch_t* raw = nullptr;
  const double bits = ZxcvbnMatch(reinterpret_cast<const char*>(copy.data()), nullptr,
                                  info != nullptr ? &raw : nullptr);
  if (info != nullptr) info->reset(raw);
  return bits;
}

// Window ends fall on UTF-8 character boundaries where there is one close by.
std::size_t window_end(std::string_view text, std::size_t begin) {
  std::size_t end = std::min(text.size(), begin + kWindowBytes);
  for (int back = 0; back < 3 && end < text.size() && end > begin + 1 &&
                     (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  return end;
}

double rate_long(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = window_end(text, begin);
  double previous = rate(text.substr(begin, end - begin));
  double bits = previous;
  while (end < text.size()) {
    const std::size_t next_end = window_end(text, end);
    const std::string_view window = text.substr(end, next_end - end);
    const double alone = rate(window);
    // Searching the text up to one byte short of the window's end finds any earlier
    // occurrence, overlapping ones included, but never the window itself.
    if (text.substr(0, next_end - 1).find(window) == std::string_view::npos) {
      const double pair = rate(text.substr(begin, next_end - begin));
      bits += std::min(alone, std::max(0.0, pair - previous));
    }
    previous = alone;
    begin = end;
    end = next_end;
  }
  return bits;
}

std::uint8_t score_of(double bits) {
  const double log10_guesses = bits * std::log10(2.0);
  for (const Band& band : kBands) {
    if (log10_guesses >= band.min_log10_guesses) return band.score;
  }
  return 0;
}

}  // namespace

Estimate estimate(std::string_view passphrase) {
  Estimate out;
  if (passphrase.empty()) {
    out.suggestions = {"Use four or more random words.",
                       "Length matters more than symbols, digits or capital letters."};
    return out;
  }

  MatchInfo info;
  double bits = rate(passphrase, &info);
  if (passphrase.size() > kDetailedBytes) bits = rate_long(passphrase);
  out.score = score_of(bits);
  if (out.score >= kFeedbackBelow) return out;

  // The widest pattern other than random characters decides the feedback.
  const ZxcMatch_t* widest = nullptr;
  for (const ZxcMatch_t* m = info.get(); m != nullptr; m = m->Next) {
    const auto type = static_cast<ZxcTypeMatch_t>(m->Type & ~MULTIPLE_MATCH);
    if (type == BRUTE_MATCH || type == LONG_PWD_MATCH || type == NON_MATCH) continue;
    if (widest == nullptr || m->Length > widest->Length) widest = m;
  }
  const bool repeated = widest != nullptr && (widest->Type & MULTIPLE_MATCH) != 0;
  const auto type =
      widest == nullptr ? BRUTE_MATCH : static_cast<ZxcTypeMatch_t>(widest->Type & ~MULTIPLE_MATCH);
  const bool whole = widest != nullptr && widest->Begin == 0 &&
                     static_cast<std::size_t>(widest->Length) == passphrase.size();
  const Advice advice = advice_for(type, repeated, whole);
  out.warning = advice.warning;
  out.suggestions.push_back(kAddWords);
  if (advice.suggestion != nullptr) out.suggestions.push_back(advice.suggestion);
  return out;
}

}  // namespace tamblorix::crypto::strength
