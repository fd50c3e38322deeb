/*
 * Checks UTF-8 that arrives in pieces and percent-encodes text for URLs. The checker carries over
 * from one feed to the next how many continuation bytes are due and the bounds of the next one,
 * both set from the lead byte. The two encoders keep no state and share one escape writer. They
 * differ on "%": the segment encoder escapes it every time, the URL encoder keeps it where two hex
 * digits follow.
 */
#include "webdav_text.hpp"

#include <cstddef>

namespace tamblorix::provider_api::webdav {
namespace {

// What a lead byte announces: the number of continuation bytes and the bounds of the first one.
// `valid` is false for bytes that can never start a sequence.
struct Lead {
  bool valid;
  int continuations;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {true, 0, 0, 0};
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) return {true, 1, 0x80, 0xBF};
  if (b == 0xE0) return {true, 2, 0xA0, 0xBF};  // no overlongs
  if (b == 0xED) return {true, 2, 0x80, 0x9F};  // no surrogates
  // Must come after the E0 and ED cases, whose narrower bounds this range would otherwise
  // override.
  if (b >= 0xE1 && b <= 0xEF) return {true, 2, 0x80, 0xBF};
  if (b == 0xF0) return {true, 3, 0x90, 0xBF};  // no overlongs
  if (b == 0xF4) return {true, 3, 0x80, 0x8F};  // nothing past U+10FFFF
  if (b >= 0xF1 && b <= 0xF3) return {true, 3, 0x80, 0xBF};
  return {false, 0, 0, 0};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_escape(std::string& out, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

bool is_escape_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0;
}

// Where the authority of a URL text ends (0 when it has none): after "scheme://" or "//".
std::size_t authority_end(std::string_view text) {
  std::size_t start = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 && text.find_first_of("/?#") > colon) {
    start = colon + 1;
  }
  if (text.substr(start, 2) != "//") return 0;
  const std::size_t end = text.find_first_of("/?#", start + 2);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

bool Utf8Checker::feed(std::string_view bytes) {
  for (std::size_t i = 0; valid_ && i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed_ == 0) {
      const Lead lead = lead_of(b);
      valid_ = lead.valid;
      needed_ = lead.continuations;
      low_ = lead.low;
      high_ = lead.high;
    } else if (b >= low_ && b <= high_) {
      --needed_;
      // Only the first continuation byte has narrowed bounds: E0 80 fails, but after E0 A0 any
      // byte from 80 to BF will do.
      low_ = 0x80;
      high_ = 0xBF;
    } else {
      valid_ = false;
    }
  }
  return valid_;
}

std::string encode_path_segment(std::string_view segment) {
  constexpr std::string_view kEncoded = " \"#<>?`{}/%\\[]^|";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      append_escape(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string encode_lenient_url(std::string_view text) {
  constexpr std::string_view kNever = "\"<>\\^`{|}";
  const std::size_t authority = authority_end(text);
  const std::size_t fragment = text.find('#');
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<std::uint8_t>(c);
    const bool never = b <= 0x20 || b >= 0x7F || kNever.find(c) != std::string_view::npos;
    const bool bracket_in_path = (c == '[' || c == ']') && i >= authority;
    // The first "#" starts the fragment and is kept; later ones are escaped.
    const bool second_hash = c == '#' && i > fragment;
    const bool lone_percent = c == '%' && !is_escape_at(text, i);
    if (never || bracket_in_path || second_hash || lone_percent) {
      append_escape(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tamblorix::provider_api::webdav
