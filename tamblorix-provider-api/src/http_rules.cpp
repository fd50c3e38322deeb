#include "http_rules.hpp"

#include <boost/url/host_type.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/scheme.hpp>
#include <limits>

#include "http_client.hpp"
#include "http_status.hpp"

namespace tamblorix::provider_api::http {
namespace {

namespace urls = boost::urls;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The port after a missing one takes its scheme's default; nothing for other schemes.
std::optional<std::uint16_t> effective_port(urls::url_view url) {
  if (url.has_port()) return url.port_number();
  switch (url.scheme_id()) {
    case urls::scheme::http:
      return 80;
    case urls::scheme::https:
      return 443;
    default:
      return std::nullopt;
  }
}

bool same_origin(urls::url_view a, urls::url_view b) {
  // Schemes and host names are case-insensitive; the URL parser keeps them as written.
  if (!equal_ignoring_case(a.scheme(), b.scheme())) return false;
  if (a.has_authority() != b.has_authority()) return false;
  if (!equal_ignoring_case(a.encoded_host(), b.encoded_host())) return false;
  return effective_port(a) == effective_port(b);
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

std::expected<void, std::string> same_origin_redirect_policy(urls::url_view target,
                                                             std::span<const urls::url> visited) {
  if (visited.size() >= 4) return std::unexpected(std::string("too many redirects"));
  if (visited.empty()) return {};
  if (!same_origin(target, visited.front())) {
    return std::unexpected(std::string("cross-origin redirect rejected"));
  }
  return {};
}

bool is_loopback_host(urls::url_view url) {
  switch (url.host_type()) {
    case urls::host_type::name:
      return equal_ignoring_case(url.encoded_host(), "localhost");
    case urls::host_type::ipv4:
      return url.host_ipv4_address().to_uint() >> 24 == 127;
    case urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    default:
      return false;
  }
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
  if (seconds > kMax / 1000) return kMax;
  return seconds * 1000;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_lossy(bytes);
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
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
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
      if (b < lo || b > hi) break;
      ++taken;
    }
    if (taken == need + 1) {
      out.append(bytes.substr(i, taken));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace tamblorix::provider_api::http
