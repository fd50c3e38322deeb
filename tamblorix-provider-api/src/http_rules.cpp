/*
 * Judges URLs, reads response heads line by line, words transport failures and decodes text sent
 * by a server. URL judgements rest on origin_of: the redirect policy reaches it through
 * same_origin, and check_scheme through is_loopback_host. Decoding runs in two stages:
 * decode_escapes yields raw bytes, then percent_decode repairs them with utf8_lossy, while
 * percent_decode_name refuses them through is_listable_name. Nothing is remembered between calls;
 * read_head_line works on headers that the caller carries from one line to the next.
 */
#include "http_rules.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <boost/url/scheme.hpp>
#include <limits>
#include <memory>

#include "http_client.hpp"
#include "http_status.hpp"

namespace tamblorix::provider_api::http {
namespace {

namespace urls = boost::urls;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A-Z only, whatever the locale: 'A' (65) becomes 'a' (97), and bytes of a non-ASCII
    // name must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL, or nothing when curl has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart what, unsigned flags) {
  char* text = nullptr;
  // On success curl allocates the text, so it is copied into a string and then released with
  // curl_free.
  if (curl_url_get(url, what, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UrlOrigin> origin_of(std::string_view url) {
  const std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) return std::nullopt;
  const std::string text(url);
  // The flag lets schemes curl cannot transfer parse too, so an origin says nothing about whether
  // the scheme is permitted; check_scheme decides that.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlOrigin origin;
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(parsed.get(), CURLUPART_HOST, 0);
  auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  origin.scheme = std::move(*scheme);
  origin.host = std::move(*host);
  origin.port = port.value_or("");
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto left = origin_of(a);
  const auto right = origin_of(b);
  if (!left || !right) return false;
  return equal_ignoring_case(left->scheme, right->scheme) &&
         equal_ignoring_case(left->host, right->host) && left->port == right->port;
}

HeadLine read_head_line(std::string_view line, HttpHeaders& headers) {
  if (line.starts_with("HTTP/")) {
    headers = {};
    return HeadLine::kStatus;
  }
  if (line.empty() || line == "\r\n" || line == "\n") return HeadLine::kEnd;
  const auto trim_line = [](std::string_view s) {
    // Two trims are needed: for " abc \r\n" the first stops at the line break, the loop removes
    // it, and the last takes the space that stood before it.
    s = trim(s);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return trim(s);
  };
  // Tested before the colon search, since a continuation such as " a:b" would otherwise become a
  // new field.
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    headers.append_to_last(trim_line(line));
    return HeadLine::kField;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeadLine::kField;
  headers.add(std::string(line.substr(0, colon)), std::string(trim_line(line.substr(colon + 1))));
  return HeadLine::kField;
}

std::expected<void, std::string> same_origin_redirect_policy(urls::url_view target,
                                                             std::span<const urls::url> visited) {
  // The operation's own URL counts as one entry, so four entries mean three redirects were already
  // followed.
  if (visited.size() >= 4) return std::unexpected(std::string("too many redirects"));
  if (visited.empty()) return {};
  if (!same_origin(target.buffer(), visited.front().buffer())) {
    return std::unexpected(std::string("cross-origin redirect rejected"));
  }
  return {};
}

bool is_loopback_host(urls::url_view url) {
  const auto origin = origin_of(url.buffer());
  if (!origin) return false;
  const std::string& host = origin->host;
  if (equal_ignoring_case(host, "localhost")) return true;
  unsigned char address[16];
  if (::inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
  // curl keeps the brackets around an IPv6 host but inet_pton does not accept them, so they come
  // off first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    // Comparing the parsed bytes makes every spelling of the address equal, "0:0:0:0:0:0:0:1" as
    // well as "::1".
    return ::inet_pton(AF_INET6, inner.c_str(), address) == 1 &&
           std::equal(address, address + 16, kLoopback6);
  }
  return false;
}

SchemeCheck check_scheme(urls::url_view url, bool allow_localhost_http_dev) {
  switch (url.scheme_id()) {
    case urls::scheme::https:
      return SchemeCheck::kAllowed;
    case urls::scheme::http:
      return allow_localhost_http_dev && is_loopback_host(url) ? SchemeCheck::kAllowed
                                                               : SchemeCheck::kPlainHttpDenied;
    default:
      return SchemeCheck::kUnsupported;
  }
}

// The message carries a fixed reason and the host, not the URL, which may itself be a credential
// when presigned. The switch has no default, so a new TransportFailure needs its own case or its
// message lacks a reason.
ProviderError map_transport_error(const TransportError& error) {
  std::string_view reason;
  switch (error.failure) {
    case TransportFailure::kTimeout:
      reason = "timed out";
      break;
    case TransportFailure::kConnection:
      reason = "connection failed";
      break;
    case TransportFailure::kRedirect:
      reason = "redirect policy rejected the response";
      break;
    case TransportFailure::kBody:
      reason = "request body error";
      break;
    case TransportFailure::kDecode:
      reason = "failed to decode response";
      break;
    case TransportFailure::kOther:
      reason = "request failed";
      break;
  }
  return ProviderError::unavailable(std::string(reason) + " talking to " +
                                    std::string(host_or_unknown(error.host)));
}

std::optional<std::uint64_t> parse_retry_after_ms(const HttpHeaders& headers) {
  const std::optional<std::string_view> value = headers.first("retry-after");
  if (!value) return std::nullopt;
  return parse_retry_after_ms(*value);
}

std::optional<std::uint64_t> parse_retry_after_ms(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  std::string_view digits = trim(value);
  if (digits.empty() || digits == "+" || digits == "-") return std::nullopt;
  // One plus is dropped, so "+5" reads as 5; in "++5" the second plus fails the digit test below.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (kMax - digit) / 10) return std::nullopt;  // does not fit in 64 bits
    seconds = seconds * 10 + digit;
  }
  // Seconds that fit in 64 bits may still overflow as milliseconds. Above 18446744073709551 the
  // result is the maximum, whereas seconds too large for 64 bits already gave nothing.
  if (seconds > kMax / 1000) return kMax;
  return seconds * 1000;
}

namespace {

// Returns raw bytes that may be invalid UTF-8 or hold control characters; each caller applies its
// own rule to them.
std::string decode_escapes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes the whole escape. Output is not scanned
        // again, so "%2541" becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace

// Escapes go first because one character may span several: "%C3%A9" must be two adjacent bytes
// before they can be read as UTF-8.
std::string percent_decode(std::string_view text) { return utf8_lossy(decode_escapes(text)); }

std::optional<std::string> percent_decode_name(std::string_view text) {
  std::string bytes = decode_escapes(text);
  // Checked after decoding, so that an escaped "%00" or "%0A" is caught as well.
  if (!is_listable_name(bytes)) return std::nullopt;
  return bytes;
}

bool is_listable_name(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  // Valid text passes through utf8_lossy unchanged, so any difference means a byte was replaced. A
  // genuine U+FFFD in the name is valid and survives. An empty name passes.
  return utf8_lossy(name) == name;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    // Sequence length and the range of the second byte, which rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
      // surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would exceed
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes as long as they fit; a sequence cut short is one replacement
    // (its maximal valid prefix) and the scan resumes at the byte that broke it.
    std::size_t taken = 1;
    while (taken <= need && i + taken < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      // E2 82 41 stops here with two bytes taken and gives one replacement, then "A". ED A0 80
      // stops after the lead, and the two stray bytes each get their own, three in all.
      if (b < lo || b > hi) break;
      ++taken;
    }
    // The count includes the lead byte. Input that ends in mid-sequence falls short here too.
    if (taken == need + 1) {
      out.append(bytes.substr(i, taken));
    } else {
      out += kReplacement;
    }
    // At least the lead byte was taken, so the scan moves forward on each round.
    i += taken;
  }
  return out;
}

}  // namespace tamblorix::provider_api::http
