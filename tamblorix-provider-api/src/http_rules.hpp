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

// Whether a redirect to `target` may be followed. `visited` holds the URLs already requested for
// this operation, the operation's own URL first. Every hop is judged against that first URL, so
// a chain can never drift to another origin or from https to http. Refusals carry
// "too many redirects" (a fourth redirect) or "cross-origin redirect rejected".
[[nodiscard]] std::expected<void, std::string> same_origin_redirect_policy(
    boost::urls::url_view target, std::span<const boost::urls::url> visited);

// "localhost" in any case, any 127.0.0.0/8 address, or ::1. Nothing else: not "localhost.", not
// a name ending in ".localhost", not ::ffff:127.0.0.1.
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

// Bytes as UTF-8 text, each maximal invalid sequence replaced with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace tamblorix::provider_api::http
