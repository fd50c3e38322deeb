/*
 * Turns S3 failures into ProviderErrors along two routes. An answer with an unaccepted status goes
 * through map_status, which tries the error document's code first and falls back to the status. An
 * answer that reported success but carried an error document goes through copy_late_error or
 * complete_late_error, which have only the code to go by. Codes that end up in a message are
 * server text, so they are quoted by debug_quoted unless they are short and plain.
 */
#include "s3_status.hpp"

#include <algorithm>
#include <utility>

#include "http_status.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using http::status_text;

// "<what> from <host>"
std::string from_host(std::string what, std::string_view host) {
  what.append(" from ").append(host);
  return what;
}

// Maps the codes that say more than the status does. An empty result means the code is unknown, or
// names a missing object while there is no key to report, and the caller then decides by status.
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

}  // namespace

// Bytes of 0x80 and above pass through unchanged, apart from the C1 controls, so other UTF-8 text
// stays readable. Each `continue` in the switch moves on to the next byte of the text, past the
// checks below it.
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
  // The code wins over the status: a 403 with SignatureDoesNotMatch is an authentication failure,
  // not a denied permission, and a 503 with SlowDown is a rate limit, not a server error.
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
      // ObjectNotFound needs a key to name. Without one, as for a request on the bucket itself, a
      // 404 is reported as an internal error.
      if (key) return ProviderError::not_found(std::string(*key));
      return ProviderError::internal(from_host("s3 404", response.host));
    case 409:
    case 412:
      return ProviderError::conflict(
          from_host("s3 " + status_text(status) + " response", response.host));
    case 429:
      return ProviderError::rate_limited(response.retry_after_ms);
    // Handled ahead of the 5xx range below, which would otherwise report a full store as a server
    // error.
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
  // "None" is written bare and a present code as Some("..."), so a missing code can be told from
  // an empty one.
  detail += response.code ? "Some(" + debug_quoted(*response.code) + ")" : std::string("None");
  return ProviderError::internal(std::move(detail));
}

namespace {

// Longest part of a server's error code that goes into a message.
constexpr std::size_t kLateCodeLimit = 64;

// A late error's code as it goes into a message. S3's codes are short words and stay as they are;
// anything else is the server's free text (escape sequences, megabytes of it) and is cut and
// quoted.
std::string late_code_text(std::string_view code) {
  // An empty code isn't plain, so it appears in the message as a visible pair of quotes.
  const bool plain = !code.empty() && code.size() <= kLateCodeLimit &&
                     std::all_of(code.begin(), code.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                     });
  if (plain) return std::string(code);
  // The limit counts bytes before escaping, so the quoted text can be longer than 64.
  std::size_t cut = std::min(code.size(), kLateCodeLimit);
  // Never in the middle of a UTF-8 sequence.
  while (cut < code.size() && cut > 0 && (static_cast<unsigned char>(code[cut]) & 0xC0) == 0x80) {
    // Steps back while the first byte left out is a continuation byte. If a two-byte character
    // occupies bytes 63 and 64, the cut moves from 64 to 63 and the whole character is dropped.
    --cut;
  }
  std::string out = debug_quoted(code.substr(0, cut));
  // The dots stand outside the quotes, so they can't be taken for part of the server's text.
  if (cut < code.size()) out += "...";
  return out;
}

}  // namespace

// The key reported is the source's, since that is the object a copy has to find.
ProviderError copy_late_error(std::string_view code, std::string_view source_key) {
  if (code == "NoSuchKey") return ProviderError::not_found(std::string(source_key));
  if (code == "AccessDenied") return ProviderError::permission_denied();
  std::string detail = "s3 copy reported a late error: ";
  detail += late_code_text(code);
  return ProviderError::internal(std::move(detail));
}

// Every code becomes an internal error here; the code itself survives only in the message.
ProviderError complete_late_error(std::string_view code) {
  std::string detail = "s3 complete-multipart-upload reported a late error: ";
  detail += late_code_text(code);
  return ProviderError::internal(std::move(detail));
}

}  // namespace tamblorix::provider_api::s3
