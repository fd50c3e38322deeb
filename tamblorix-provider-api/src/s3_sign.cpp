/*
 * Builds presigned S3 URLs with AWS Signature Version 4. presign brings headers and query into
 * canonical form, hashes the resulting request text, and signs that hash together with the
 * timestamp and scope, using a key that signing_key derives from the secret. The URL is put
 * together from the same path and query strings that were signed, because a single differing byte
 * would make the server compute another signature. Nothing is kept between calls.
 */
#include "s3_sign.hpp"

#include <algorithm>
#include <ctime>

#include "tamblorix/base/wipe.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "s3";
// It ends the credential scope and is also the last step of the key derivation; the two must
// agree.
constexpr std::string_view kTerminator = "aws4_request";
// This stands where a hash of the body would go, so a URL can be signed without reading the body.
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// Two lower-case digits per byte, high half first: 0xAF gives "af". The case matters, since the
// digest's text is itself part of what is signed.
std::string hex(const openssl::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// Leading and trailing spaces removed, each run of inner spaces made one.
std::string canonical_header_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      // A space is only noted here and written once another visible character follows, which drops
      // trailing ones; while `out` is empty it isn't noted at all, which drops leading ones. Tabs
      // count as spaces, so "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

struct EncodedParam {
  std::string name;
  std::string value;
  // By encoded name, then encoded value: the canonical query's order.
  friend auto operator<=>(const EncodedParam&, const EncodedParam&) = default;
};

}  // namespace

// The time is broken down in UTC, which the closing "Z" states.
std::string amz_date(std::chrono::sys_seconds time) {
  const std::time_t seconds = static_cast<std::time_t>(time.time_since_epoch().count());
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // Sixteen characters and the terminating null, which fits only a four-digit year; hence the
  // limit on `now` that presign sets.
  char out[17];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &parts);
  return out;
}

openssl::Digest signing_key(std::string_view secret_key, std::string_view date,
                            std::string_view region, std::string_view service) {
  std::string seed = "AWS4";
  seed.append(secret_key);
  openssl::Digest key = openssl::hmac_sha256(openssl::bytes_of(seed), openssl::bytes_of(date));
  // The seed contains the secret key in plain form, so it is overwritten before the string is
  // released.
  base::wipe(seed.data(), seed.size());
  // Each result becomes the key of the next HMAC, so the order of the steps is fixed. The finished
  // key is valid for one date, region and service only.
  for (const std::string_view step : {region, service, kTerminator}) {
    const openssl::Digest next = openssl::hmac_sha256(key, openssl::bytes_of(step));
    base::wipe(key.data(), key.size());
    key = next;
  }
  return key;
}

std::string presign(const BucketAddress& address, const PresignRequest& request,
                    const SigningCredentials& credentials, std::chrono::sys_seconds now,
                    std::chrono::seconds expires) {
  const std::string timestamp = amz_date(now);
  // The first eight characters are the day: "20130524T000000Z" gives "20130524". Scope and signing
  // key both use it, so they can't fall on different days.
  const std::string date = timestamp.substr(0, 8);
  std::string scope = date;
  scope.append("/").append(credentials.region).append("/").append(kService).append("/");
  scope.append(kTerminator);

  // Headers: host first, then the action's, sorted by name.
  std::vector<NameValue> headers = request.headers;
  headers.push_back({"host", address.host_header()});
  std::ranges::sort(headers, {}, &NameValue::name);
  std::string signed_headers;
  std::string canonical_headers;
  for (const NameValue& header : headers) {
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += header.name;
    canonical_headers.append(header.name).append(":");
    canonical_headers.append(canonical_header_value(header.value)).append("\n");
  }

  std::string credential(credentials.access_key);
  credential.append("/").append(scope);
  std::vector<EncodedParam> params;
  // Room for the action's parameters and the five signing parameters added below.
  params.reserve(request.query.size() + 5);
  const auto add = [&params](std::string_view name, std::string_view value) {
    params.push_back({uri_encode(name, false), uri_encode(value, false)});
  };
  for (const NameValue& param : request.query) add(param.name, param.value);
  add("X-Amz-Algorithm", kAlgorithm);
  add("X-Amz-Credential", credential);
  add("X-Amz-Date", timestamp);
  add("X-Amz-Expires", std::to_string(expires.count()));
  add("X-Amz-SignedHeaders", signed_headers);
  // Sorting follows encoding because the canonical order is that of the encoded bytes. Upper case
  // sorts before lower case, so the "X-Amz-" parameters come ahead of "partNumber" and "uploadId".
  std::ranges::sort(params);
  std::string query;
  for (const EncodedParam& param : params) {
    if (!query.empty()) query += '&';
    query.append(param.name).append("=").append(param.value);
  }

  // The parts are method, path, query, headers, signed header names and payload marker, separated
  // by newlines. Each header line already ends in one, so the newline added after them leaves the
  // blank line the format requires.
  std::string canonical_request(request.method);
  canonical_request.append("\n").append(request.path).append("\n").append(query).append("\n");
  canonical_request.append(canonical_headers).append("\n").append(signed_headers).append("\n");
  canonical_request.append(kUnsignedPayload);

  std::string string_to_sign(kAlgorithm);
  string_to_sign.append("\n").append(timestamp).append("\n").append(scope).append("\n");
  string_to_sign.append(hex(openssl::sha256(openssl::bytes_of(canonical_request))));

  openssl::Digest key = signing_key(credentials.secret_key, date, credentials.region, kService);
  const openssl::Digest signature = openssl::hmac_sha256(key, openssl::bytes_of(string_to_sign));
  base::wipe(key.data(), key.size());

  // The signature can't be part of the text it signs, so it is appended after the sorted query.
  std::string url = address.origin();
  url.append(request.path).append("?").append(query).append("&X-Amz-Signature=");
  url.append(hex(signature));
  return url;
}

}  // namespace tamblorix::provider_api::s3
