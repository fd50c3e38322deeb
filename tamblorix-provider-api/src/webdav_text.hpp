#pragma once

// Text helpers of the WebDAV provider: a streaming UTF-8 check and the percent-encoding of the
// URLs we send and read. Percent-decoding is the HTTP rules' (http_rules.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace tamblorix::provider_api::webdav {

// Checks UTF-8 that arrives in pieces: a sequence may be split between two feeds.
class Utf8Checker {
 public:
  // False once any byte so far cannot be part of well-formed UTF-8.
  bool feed(std::string_view bytes);
  // False when the input so far is invalid or ends inside a sequence.
  [[nodiscard]] bool finish() const { return valid_ && needed_ == 0; }

 private:
  bool valid_ = true;
  int needed_ = 0;  // continuation bytes still expected
  // Bounds of the next continuation byte (narrower than 0x80..0xBF right after some leads).
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;
};

// One path segment, percent-encoded for a URL path: the URL standard's path-segment set (C0
// controls, space, " # < > ? ` { } / % \ and every non-ASCII byte) plus [ ] ^ | and DEL, so that
// the result is also a valid RFC 3986 segment. A "%" is always encoded, never taken as an escape.
[[nodiscard]] std::string encode_path_segment(std::string_view segment);

// Makes a URL text that a lenient reader would accept parseable by a strict one: encodes the bytes
// that may never appear in a URL (controls, space, " < > \ ^ ` { | }, non-ASCII, a "%" without two
// hex digits), and [ ] after the authority. Already valid escapes are kept.
[[nodiscard]] std::string encode_lenient_url(std::string_view text);

}  // namespace tamblorix::provider_api::webdav
