#include "webdav_status.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "webdav_text.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

// The registered reason phrases, by code.
constexpr std::pair<int, std::string_view> kReasons[] = {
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
};
static_assert(std::is_sorted(std::begin(kReasons), std::end(kReasons)));

}  // namespace

std::string status_text(int status) {
  const auto* it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                                    [](const auto& entry, int code) { return entry.first < code; });
  const bool known = it != std::end(kReasons) && it->first == status;
  return std::to_string(status) + " " +
         std::string(known ? it->second : std::string_view("<unknown status code>"));
}

ProviderError map_status(int status, std::string_view host, std::optional<std::string_view> key,
                         std::optional<std::uint64_t> retry_after_ms) {
  if (key && status == 404) return ProviderError::not_found(std::string(*key));
  const std::string from = " from " + std::string(host);
  switch (status) {
    case 401:
      return ProviderError::authentication_failed();
    case 403:
      return ProviderError::permission_denied();
    case 409:
    case 412:
      return ProviderError::conflict("webdav " + status_text(status) + " response" + from);
    case 429:
      return ProviderError::rate_limited(retry_after_ms);
    case 507:
      return ProviderError::quota_exceeded();
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return ProviderError::internal("webdav server error " + status_text(status) + from);
  }
  return ProviderError::internal("unexpected webdav response " + status_text(status) + from);
}

ProviderError parent_collection_missing() {
  return ProviderError::unavailable(
      "webdav parent collection was missing; recreated, retry the upload");
}

std::uint64_t content_length_or_zero(std::optional<std::string_view> header) {
  if (!header || header->empty()) return 0;
  std::uint64_t value = 0;
  const char* end = header->data() + header->size();
  const auto [ptr, ec] = std::from_chars(header->data(), end, value);
  // from_chars takes no sign, so a "+" or "-" fails here as it should.
  return ec == std::errc() && ptr == end ? value : 0;
}

std::optional<std::string> visible_etag(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (const char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b > 0x7E) return std::nullopt;
  }
  return std::string(*header);
}

std::string range_header(std::uint64_t start, std::uint64_t end) {
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
}

std::string basic_authorization(std::string_view username, std::string_view password) {
  std::string credentials;
  credentials.reserve(username.size() + 1 + password.size());
  credentials.append(username).append(":").append(password);
  std::string header = "Basic " + base64_encode(credentials);
  std::fill(credentials.begin(), credentials.end(), '\0');
  return header;
}

}  // namespace tamblorix::provider_api::webdav
