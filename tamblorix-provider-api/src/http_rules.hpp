#pragma once

// The rules the remote providers share about URLs and HTTP answers, apart from the client that
// applies some of them: which redirects may be followed, which hosts count as loopback for plain
// HTTP, how a failed exchange is reported, how Retry-After is read and how paths read back from
// a server are decoded.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::http {

class HttpHeaders;

// One line of a response head as curl hands it over (CRLF included), read into `headers`: a
// status line starts a new head (an interim answer's fields are dropped), the empty line ends
// it, a line starting with a space or tab continues the last field, and "name: value" adds a
// field with the value trimmed of spaces and tabs. A line without ":" is ignored.
enum class HeadLine : std::uint8_t { kStatus, kEnd, kField };
HeadLine read_head_line(std::string_view line, HttpHeaders& headers);

// Whether a redirect to `target` may be followed. `visited` holds the URLs already requested for
// this operation, the operation's own URL first. Every hop is judged against that first URL, so
// a chain can never drift to another origin or from https to http. Refusals carry
// "too many redirects" (a fourth redirect) or "cross-origin redirect rejected".
[[nodiscard]] std::expected<void, std::string> same_origin_redirect_policy(
    boost::urls::url_view target, std::span<const boost::urls::url> visited);

// The scheme, host and port of a URL as libcurl, which makes the connections, reads them: the
// scheme in lower case, the host as curl will resolve it (IPv6 in brackets), the port with the
// scheme's default filled in. Nothing when curl cannot parse the URL or it names no host.
// Judging origins with any other parser lets a text that two parsers read differently (for
// example "203.0.113.5.evil.example") pass the check and reach another host.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
};
[[nodiscard]] std::optional<UrlOrigin> origin_of(std::string_view url);

// Equal schemes, hosts (ASCII case ignored) and ports (defaults filled in), both as read by
// origin_of. A URL that has no origin matches nothing.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

// "localhost" in any case, any 127.0.0.0/8 address, or ::1, as the host curl reads from the URL.
// Nothing else: not "localhost.", not a name ending in ".localhost", not ::ffff:127.0.0.1, not
// "127.0.0.1.example".
[[nodiscard]] bool is_loopback_host(boost::urls::url_view url);

// What the plain-HTTP rule says about a URL's scheme.
enum class SchemeCheck : std::uint8_t {
  kAllowed,
  kPlainHttpDenied,  // http to a host that is not loopback, or with the switch off
  kUnsupported,      // neither http nor https
};

// https always passes; http only to a loopback host with the development switch on.
[[nodiscard]] SchemeCheck check_scheme(boost::urls::url_view url, bool allow_localhost_http_dev);

// How an exchange failed before a response head arrived, in the order the reasons are tested.
enum class TransportFailure : std::uint8_t {
  kTimeout,     // the connect timeout (TLS included) ran out
  kConnection,  // refused, reset, unresolvable, TLS handshake or certificate failure
  kRedirect,    // the redirect policy refused a redirect
  kBody,        // the request body failed or did not match its declared length
  kDecode,      // the response could not be decoded
  kOther,
};

struct TransportError {
  TransportFailure failure = TransportFailure::kOther;
  std::string host;  // host of the URL being handled; empty when none
};

// ProviderUnavailable "<reason> talking to <host>" ("unknown-host" when there is no host).
[[nodiscard]] ProviderError map_transport_error(const TransportError& error);

// The first Retry-After header as milliseconds: whole seconds only (an HTTP date, a fraction or
// a negative number give nothing), saturating at the largest 64-bit value.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after_ms(const HttpHeaders& headers);
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after_ms(std::string_view value);

// Decodes %XX escapes (a "%" without two hex digits and a "+" stay as they are) and reads the
// result as UTF-8, replacing every invalid sequence with U+FFFD. Never fails.
[[nodiscard]] std::string percent_decode(std::string_view text);

// A name read back from a server (an href path, a listed key), decoded as percent_decode does but
// without its leniency: nothing when the bytes are not valid UTF-8 (a replaced byte would name
// another resource) or hold a control character (a NUL or a line break in a key).
[[nodiscard]] std::optional<std::string> percent_decode_name(std::string_view text);

// True when `name` is valid UTF-8 free of control characters (C0 and DEL): what a listing may
// hand out as a key.
[[nodiscard]] bool is_listable_name(std::string_view name);

// Bytes as UTF-8 text, each maximal invalid sequence replaced with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace tamblorix::provider_api::http
