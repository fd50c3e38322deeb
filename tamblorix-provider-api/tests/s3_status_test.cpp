#include "s3_status.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::s3 {
namespace {

TEST(S3Status, MapsCodesFirstThenStatuses) {
  using Key = std::optional<std::string_view>;
  const Key none;
  const Key key = "objects/ab/x";
  const struct {
    unsigned status;
    std::optional<std::string> code;
    Key key;
    ProviderError expected;
  } rows[] = {
      {503, "SlowDown", none, ProviderError::rate_limited(3000)},
      {503, std::nullopt, none,
       ProviderError::internal("s3 server error 503 Service Unavailable from s3.example.com")},
      {403, "SignatureDoesNotMatch", key, ProviderError::authentication_failed()},
      {403, "AccessDenied", key, ProviderError::permission_denied()},
      {403, "InvalidAccessKeyId", key, ProviderError::permission_denied()},
      {403, std::nullopt, key, ProviderError::permission_denied()},
      {400, "EntityTooLarge", key, ProviderError::quota_exceeded()},
      {500, "QuotaExceeded", key, ProviderError::quota_exceeded()},
      {400, std::nullopt, key,
       ProviderError::internal("unexpected s3 response 400 Bad Request from s3.example.com, "
                               "code=None")},
      {400, "Odd\"Code\\", key,
       ProviderError::internal("unexpected s3 response 400 Bad Request from s3.example.com, "
                               "code=Some(\"Odd\\\"Code\\\\\")")},
      {302, "InvalidRequest", none,
       ProviderError::internal("unexpected s3 response 302 Found from s3.example.com, "
                               "code=Some(\"InvalidRequest\")")},
      {404, std::nullopt, none, ProviderError::internal("s3 404 from s3.example.com")},
      {404, "NoSuchBucket", key, ProviderError::not_found("objects/ab/x")},
      {404, "NoSuchKey", none, ProviderError::internal("s3 404 from s3.example.com")},
      {400, "NoSuchUpload", key, ProviderError::not_found("objects/ab/x")},
      {200, "NoSuchKey", key, ProviderError::not_found("objects/ab/x")},
      {409, std::nullopt, key,
       ProviderError::conflict("s3 409 Conflict response from s3.example.com")},
      {412, "PreconditionFailed", key,
       ProviderError::conflict("s3 412 Precondition Failed response from s3.example.com")},
      {429, std::nullopt, none, ProviderError::rate_limited(3000)},
      {401, std::nullopt, none, ProviderError::authentication_failed()},
      {507, std::nullopt, none, ProviderError::quota_exceeded()},
      {599, std::nullopt, none,
       ProviderError::internal("s3 server error 599 <unknown status code> from s3.example.com")},
  };
  for (const auto& row : rows) {
    const UnacceptedResponse response{
        .status = row.status, .retry_after_ms = 3000, .host = "s3.example.com", .code = row.code};
    const ProviderError mapped = map_status(response, row.key);
    EXPECT_EQ(mapped, row.expected) << row.status << " " << row.code.value_or("<none>");
    EXPECT_EQ(mapped.retry_after_ms(), row.expected.retry_after_ms()) << row.status;
  }
  const UnacceptedResponse no_host{.status = 500, .host = "unknown-host"};
  EXPECT_EQ(map_status(no_host, std::nullopt),
            ProviderError::internal("s3 server error 500 Internal Server Error from unknown-host"));
  const UnacceptedResponse no_delay{.status = 503, .host = "h", .code = "SlowDown"};
  EXPECT_EQ(map_status(no_delay, std::nullopt).retry_after_ms(), std::nullopt);
}

TEST(S3Status, DebugStrings) {
  EXPECT_EQ(debug_quoted("SlowDown"), "\"SlowDown\"");
  EXPECT_EQ(debug_quoted(std::string_view("a\"b\\c\n\t\r\0\x01\x1f\x7f\xC2\x85\xC3\xA9", 16)),
            "\"a\\\"b\\\\c\\n\\t\\r\\0\\u{1}\\u{1f}\\u{7f}\\u{85}\xC3\xA9\"");
}

TEST(S3Status, LateErrorsOfCopyAndCompletion) {
  EXPECT_EQ(copy_late_error("NoSuchKey", "src/k"), ProviderError::not_found("src/k"));
  EXPECT_EQ(copy_late_error("AccessDenied", "src/k"), ProviderError::permission_denied());
  EXPECT_EQ(copy_late_error("InternalError", "src/k"),
            ProviderError::internal("s3 copy reported a late error: InternalError"));
  EXPECT_EQ(complete_late_error("InvalidPart"),
            ProviderError::internal("s3 complete-multipart-upload reported a late error: "
                                    "InvalidPart"));
}

// The code of a late error is the server's text: anything but a short plain word is quoted
// (escapes made visible) and cut.
TEST(S3Status, LateErrorCodesAreQuotedAndCut) {
  EXPECT_EQ(copy_late_error("Bad\x1b[2J\r\nCode", "k"),
            ProviderError::internal("s3 copy reported a late error: \"Bad\\u{1b}[2J\\r\\nCode\""));
  EXPECT_EQ(complete_late_error(""),
            ProviderError::internal("s3 complete-multipart-upload reported a late error: \"\""));
  const std::string huge(1 << 20, 'A');
  const std::string detail = copy_late_error(huge, "k").to_string();
  EXPECT_LT(detail.size(), 200u);
  EXPECT_NE(detail.find("\"" + std::string(64, 'A') + "\"..."), std::string::npos);
  // Never cut inside a UTF-8 sequence.
  const std::string accented = std::string(63, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_NE(complete_late_error(accented).to_string().find("\"" + std::string(63, 'a') + "\"..."),
            std::string::npos);
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
