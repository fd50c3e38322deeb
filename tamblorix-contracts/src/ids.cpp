/*
 * Generates, parses and prints UUIDs as 16 raw bytes. Parsing picks the accepted form by the
 * length of the text alone, strips any wrapper and hands the rest to one digit reader, so upper
 * and lower case and all four forms end in the same bytes. Printing goes the other way and writes
 * lowercase.
 */
#include "tamblorix/contracts/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamblorix::contracts::ids::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for a non-hex character, which lies outside the digit values 0 to 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::unexpected<UuidParseError> fail(std::string message) {
  return std::unexpected(UuidParseError{std::move(message)});
}

// Reads 32 hex digits from `text`, skipping hyphens exactly at the given positions.
std::expected<UuidBytes, UuidParseError> parse_digits(std::string_view text, bool hyphenated) {
  // The caller must pass 32 characters, or 36 when hyphenated, so that exactly 32 digits are read:
  // more would write past the 16 bytes, fewer would leave zeros at the end.
  UuidBytes out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (text[i] != '-') return fail("invalid group separator at position " + std::to_string(i));
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return fail("invalid character at position " + std::to_string(i));
    // The even digit fills the high half of a byte and the odd one the low half: "67" gives 0x60,
    // then 0x67.
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return out;
}

}  // namespace

UuidBytes random_v4() {
  UuidBytes bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `filled` until all 16 are there. Any other error aborts, so no partly random id is
  // returned.
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  // Sets the version to 4 and keeps the low four bits: 0xff becomes 0x4f.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // Sets the top two bits to the variant 10: 0xff becomes 0xbf, so the printed digit is 8, 9, a or
  // b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::expected<UuidBytes, UuidParseError> parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return fail("invalid braced form");
      // Positions in error messages count from the start of the stripped text, not from the brace;
      // the urn form behaves the same way.
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return fail("invalid urn prefix");
      return parse_digits(text.substr(9), true);
    default:
      return fail("invalid length " + std::to_string(text.size()));
  }
}

std::string format_simple(const UuidBytes& bytes) {
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string format_hyphenated(const UuidBytes& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 4, 2, 2, 2 and 6 bytes, which print as 8-4-4-4-12
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace tamblorix::contracts::ids::detail
