#pragma once

// AWS Signature Version 4 in its presigned-URL form, as S3 requests use it here: the signature
// and its parameters travel in the query, the payload is not signed ("UNSIGNED-PAYLOAD"), and
// the signed headers are the host plus those an action names. Pure: the clock is an argument.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openssl_digest.hpp"
#include "s3_address.hpp"

namespace tamblorix::provider_api::s3 {

// How long a signed URL stays valid.
inline constexpr std::chrono::seconds kPresignExpiry{900};

// The signer's view of the credentials; the caller owns (and wipes) the secret.
struct SigningCredentials {
  std::string_view access_key;
  std::string_view secret_key;
  std::string_view region;  // used unchanged, also when empty
};

// A query parameter or header as the action gives it, not yet encoded.
struct NameValue {
  std::string name;
  std::string value;
};

struct PresignRequest {
  std::string_view method{};
  std::string path{};  // encoded, exactly as it will be sent (BucketAddress::object_path)
  std::vector<NameValue> query{};
  // Headers to sign besides "host", names in lower case. The request must carry each of them
  // with exactly this value.
  std::vector<NameValue> headers{};
};

// The URL to send the request to: origin, path, the action's parameters and the signing
// parameters in canonical order, and the signature last.
// REQUIRES: `now` after 1970 and before 10000.
[[nodiscard]] std::string presign(const BucketAddress& address, const PresignRequest& request,
                                  const SigningCredentials& credentials,
                                  std::chrono::sys_seconds now,
                                  std::chrono::seconds expires = kPresignExpiry);

// The derived signing key HMAC(HMAC(HMAC(HMAC("AWS4" + secret, date), region), service),
// "aws4_request"). The caller wipes it (base::wipe) when done.
[[nodiscard]] openssl::Digest signing_key(std::string_view secret_key, std::string_view date,
                                          std::string_view region, std::string_view service);

// "20130524T000000Z"
[[nodiscard]] std::string amz_date(std::chrono::sys_seconds time);

}  // namespace tamblorix::provider_api::s3
