/*
 * Turns status codes and byte ranges into text and reads header values strictly.
 * visible_header_value and content_length_value share the is_visible test but differ on failure:
 * the first reports absence, the second gives 0. The functions keep no state, so they can be
 * called in any order.
 */
#include "http_status.hpp"

#include <array>
#include <utility>

namespace tamblorix::provider_api::http {
namespace {

// The size must match the number of entries: spare slots would be zero-filled and give status 0 an
// empty reason, and too many entries do not compile. The lookup is a linear scan, so order does
// not affect the result.
constexpr std::array<std::pair<unsigned, std::string_view>, 62> kReasons = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::string_view reason_of(unsigned status) {
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "<unknown status code>";
}

// An empty value passes, so an empty header reads as present and empty, not as absent.
bool is_visible(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string status_text(unsigned status) {
  std::string out = std::to_string(status);
  out += ' ';
  out += reason_of(status);
  return out;
}

std::string_view host_or_unknown(std::string_view host) {
  return host.empty() ? std::string_view("unknown-host") : host;
}

// Nothing is trimmed, unlike in parse_retry_after_ms, so " 42" gives nothing. A lone "+" is empty
// once the sign is gone and gives nothing too.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently:
    // 18446744073709551615 is accepted, while the same number ending in 6 is refused at its last
    // digit.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The result is a copy, so it stays valid after the headers it was read from are gone.
std::optional<std::string> visible_header_value(std::optional<std::string_view> first_value) {
  if (!first_value || !is_visible(*first_value)) return std::nullopt;
  return std::string(*first_value);
}

std::uint64_t content_length_value(std::optional<std::string_view> first_value) {
  if (!first_value || !is_visible(*first_value)) return 0;
  // A real length of 0 looks the same as a missing or malformed one. Where that matters,
  // parse_decimal_u64 keeps them apart, as HttpTransfer::deliver_head needs for the announced body
  // size.
  return parse_decimal_u64(*first_value).value_or(0);
}

std::string range_header(std::uint64_t start, std::uint64_t end) {
  // HTTP ranges include their last byte, so [0, 100) becomes "bytes=0-99". The precondition makes
  // end at least 1, which keeps end - 1 from wrapping.
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
}

}  // namespace tamblorix::provider_api::http
