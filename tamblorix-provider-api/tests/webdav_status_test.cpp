#include "webdav_status.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

TEST(WebdavStatus, StatusesBecomeProviderErrors) {
  const std::optional<std::string_view> none;
  const struct {
    unsigned status;
    std::optional<std::string_view> key;
    ProviderError error;
  } rows[] = {
      {404, "a/b", ProviderError::not_found("a/b")},
      {404, none, ProviderError::internal("unexpected webdav response 404 Not Found from h")},
      {401, "k", ProviderError::authentication_failed()},
      {403, "k", ProviderError::permission_denied()},
      {409, "k", ProviderError::conflict("webdav 409 Conflict response from h")},
      {412, none, ProviderError::conflict("webdav 412 Precondition Failed response from h")},
      {423, "k", ProviderError::unavailable("webdav 423 Locked response from h")},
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

TEST(WebdavStatus, AMissingParentIsAPassingOutageNotATakenKey) {
  const ProviderError error = parent_collection_missing();
  EXPECT_EQ(error.kind(), ProviderErrorKind::kProviderUnavailable);
  EXPECT_EQ(error.field(), "webdav parent collection was missing; recreated, retry the upload");
}

TEST(WebdavStatus, RequestHeaders) {
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
