#include "s3_status.hpp"

#include <array>
#include <utility>

#include "s3_xml.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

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

// "<what> from <host>"
std::string from_host(std::string what, std::string_view host) {
  what.append(" from ").append(host);
  return what;
}

std::optional<ProviderError> from_code(const std::string& code, const UnacceptedResponse& response,
                                       std::optional<std::string_view> key) {
  if (code == "SlowDown") return ProviderError::rate_limited(response.retry_after_ms);
  if ((code == "NoSuchKey" || code == "NoSuchUpload") && key) {
    return ProviderError::not_found(std::string(*key));
  }
  if (code == "AccessDenied") return ProviderError::permission_denied();
  if (code == "QuotaExceeded" || code == "EntityTooLarge") return ProviderError::quota_exceeded();
  if (code == "SignatureDoesNotMatch") return ProviderError::authentication_failed();
  return std::nullopt;
}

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

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto unicode_escape = [&out](unsigned value) {
    out += "\\u{";
    if (value >= 0x10) out += kHex[value >> 4];
    out += kHex[value & 0x0F];
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      unicode_escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 control characters, in their two-byte UTF-8 form.
      unicode_escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

ProviderError map_status(const UnacceptedResponse& response, std::optional<std::string_view> key) {
  if (response.code) {
    if (auto mapped = from_code(*response.code, response, key)) return std::move(*mapped);
  }
  const unsigned status = response.status;
  switch (status) {
    case 401:
      return ProviderError::authentication_failed();
    case 403:
      return ProviderError::permission_denied();
    case 404:
      if (key) return ProviderError::not_found(std::string(*key));
      return ProviderError::internal(from_host("s3 404", response.host));
    case 409:
    case 412:
      return ProviderError::conflict(
          from_host("s3 " + status_text(status) + " response", response.host));
    case 429:
      return ProviderError::rate_limited(response.retry_after_ms);
    case 507:
      return ProviderError::quota_exceeded();
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return ProviderError::internal(
        from_host("s3 server error " + status_text(status), response.host));
  }
  std::string detail = from_host("unexpected s3 response " + status_text(status), response.host);
  detail += ", code=";
  detail += response.code ? "Some(" + debug_quoted(*response.code) + ")" : std::string("None");
  return ProviderError::internal(std::move(detail));
}

std::optional<std::string> visible_header_value(std::optional<std::string_view> first_value) {
  if (!first_value || !is_visible(*first_value)) return std::nullopt;
  return std::string(*first_value);
}

std::uint64_t content_length_value(std::optional<std::string_view> first_value) {
  if (!first_value || !is_visible(*first_value)) return 0;
  return parse_decimal_u64(*first_value).value_or(0);
}

ProviderError copy_late_error(std::string_view code, std::string_view source_key) {
  if (code == "NoSuchKey") return ProviderError::not_found(std::string(source_key));
  if (code == "AccessDenied") return ProviderError::permission_denied();
  std::string detail = "s3 copy reported a late error: ";
  detail.append(code);
  return ProviderError::internal(std::move(detail));
}

ProviderError complete_late_error(std::string_view code) {
  std::string detail = "s3 complete-multipart-upload reported a late error: ";
  detail.append(code);
  return ProviderError::internal(std::move(detail));
}

}  // namespace tamblorix::provider_api::s3
