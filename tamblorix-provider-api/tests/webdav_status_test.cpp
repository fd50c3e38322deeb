#include "webdav_status.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

TEST(WebdavStatus, StatusesBecomeProviderErrors) {
  const std::optional<std::string_view> none;
  const struct {
    int status;
    std::optional<std::string_view> key;
    ProviderError error;
  } rows[] = {
      {404, "a/b", ProviderError::not_found("a/b")},
      {404, none, ProviderError::internal("unexpected webdav response 404 Not Found from h")},
      {401, "k", ProviderError::authentication_failed()},
      {403, "k", ProviderError::permission_denied()},
      {409, "k", ProviderError::conflict("webdav 409 Conflict response from h")},
      {412, none, ProviderError::conflict("webdav 412 Precondition Failed response from h")},
      {429, "k", ProviderError::rate_limited(3000)},
      {507, none, ProviderError::quota_exceeded()},
      {500, none, ProviderError::internal("webdav server error 500 Internal Server Error from h")},
      {503, "k", ProviderError::internal("webdav server error 503 Service Unavailable from h")},
      {599, none, ProviderError::internal("webdav server error 599 <unknown status code> from h")},
      {400, none, ProviderError::internal("unexpected webdav response 400 Bad Request from h")},
      {405, "k",
       ProviderError::internal("unexpected webdav response 405 Method Not Allowed from h")},
      {302, none, ProviderError::internal("unexpected webdav response 302 Found from h")},
      {299, none,
       ProviderError::internal("unexpected webdav response 299 <unknown status code> from h")},
  };
  for (const auto& row : rows) {
    const ProviderError mapped = map_status(row.status, "h", row.key, 3000);
    EXPECT_EQ(mapped, row.error) << row.status;
    EXPECT_EQ(mapped.retry_after_ms(), row.error.retry_after_ms()) << row.status;
  }
  EXPECT_EQ(map_status(429, "h", none, std::nullopt).retry_after_ms(), std::nullopt);
}

TEST(WebdavStatus, StatusTexts) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(207), "207 Multi-Status");
  EXPECT_EQ(status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(status_text(100), "100 Continue");
  EXPECT_EQ(status_text(499), "499 <unknown status code>");
}

TEST(WebdavStatus, AMissingParentIsAPassingOutageNotATakenKey) {
  const ProviderError error = parent_collection_missing();
  EXPECT_EQ(error.kind(), ProviderErrorKind::kProviderUnavailable);
  EXPECT_EQ(error.field(), "webdav parent collection was missing; recreated, retry the upload");
}

TEST(WebdavStatus, Headers) {
  const struct {
    std::optional<std::string_view> header;
    std::uint64_t length;
  } lengths[] = {
      {std::nullopt, 0},
      {"", 0},
      {"123", 123},
      {"+5", 0},
      {"-5", 0},
      {" 5", 0},
      {"5x", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
  };
  for (const auto& row : lengths) {
    EXPECT_EQ(content_length_or_zero(row.header), row.length) << row.header.value_or("<none>");
  }
  EXPECT_EQ(visible_etag("\"abc-1\""), "\"abc-1\"");
  EXPECT_EQ(visible_etag("W/\"a b\"\t"), "W/\"a b\"\t");
  EXPECT_EQ(visible_etag("\"caf\xC3\xA9\""), std::nullopt);
  EXPECT_EQ(visible_etag("a\x7F"), std::nullopt);
  EXPECT_EQ(visible_etag(std::nullopt), std::nullopt);
  EXPECT_EQ(range_header(0, 1), "bytes=0-0");
  EXPECT_EQ(range_header(10, 4'194'314), "bytes=10-4194313");
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
