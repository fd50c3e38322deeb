/*
 * Pins down how WebDAV status codes turn into provider errors. Single answers go through
 * map_status, a 207 answer to a copy through copy_outcome, and may_mean_missing_parent with
 * parent_collection_missing covers uploads into a collection that is not there. The tables hold
 * exact message texts, so rewording an error means changing them as well. The last test checks the
 * Basic authorization header.
 */
#include "webdav_status.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

TEST(WebdavStatus, StatusesBecomeProviderErrors) {
  const std::optional<std::string_view> none;
  // The key matters for 404: with one it is not_found for that key, without one an unexpected
  // response. 507 has its own error although it is a 5xx code, while 500, 503 and 599 share the
  // server error. Codes with no known name, such as 299 and 599, still give a message.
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
    // Compared separately, so the delay is checked whether or not == takes it into account. Each
    // row passes in 3000, which 429 must hand on.
    EXPECT_EQ(mapped.retry_after_ms(), row.error.retry_after_ms()) << row.status;
  }
  // With no delay given, the result must stay empty rather than become 0, which would read as
  // "retry at once".
  EXPECT_EQ(map_status(429, "h", none, std::nullopt).retry_after_ms(), std::nullopt);
}

TEST(WebdavStatus, AnswersThatMayMeanAMissingParent) {
  for (const unsigned status : {404u, 409u, 424u, 500u})
    EXPECT_TRUE(may_mean_missing_parent(status));
  // 501 and 502 are here to show that 500 does not stand for all server errors, and 412 and 423 to
  // show that not every refusal of an upload counts.
  for (const unsigned status : {201u, 400u, 403u, 412u, 423u, 501u, 502u, 507u}) {
    EXPECT_FALSE(may_mean_missing_parent(status)) << status;
  }
}

TEST(WebdavStatus, AMissingParentIsAPassingOutageNotATakenKey) {
  const ProviderError error = parent_collection_missing();
  // map_status turns a plain 409 into a conflict; this error must have another kind, so that a
  // caller does not take the key for occupied.
  EXPECT_EQ(error.kind(), ProviderErrorKind::kProviderUnavailable);
  EXPECT_EQ(error.field(), "webdav parent collection was missing; recreated, retry the upload");
}

TEST(WebdavStatus, ACopyAnswered207SucceededOnlyWhereEveryResourceSaysSo) {
  // Only the status varies between the entries; the other fields are filled in just to complete
  // the record.
  const auto entry = [](std::optional<unsigned> status) {
    return DavEntry{
        .href = "/dav/x", .content_length = {}, .is_collection = false, .status = status};
  };
  const ProviderError unproven =
      ProviderError::internal("webdav 207 answer to a copy does not say every resource was copied");
  // One failed entry decides the whole copy: 201 followed by 423 gives the Locked error. An empty
  // list needs its own row, since a plain "all entries succeeded" loop would pass it. A missing
  // status, a status of 0 and a parse error all end in the same unproven error, so the parser's
  // own message is not passed on. An expected value of {} means success.
  const struct {
    std::string name;
    Result<std::vector<DavEntry>> parsed;
    Result<void> expected;
  } rows[] = {
      {"all copied", std::vector<DavEntry>{entry(201), entry(204)}, {}},
      {"one locked", std::vector<DavEntry>{entry(201), entry(423)},
       std::unexpected(ProviderError::unavailable("webdav 423 Locked response from h"))},
      {"no space", std::vector<DavEntry>{entry(507)},
       std::unexpected(ProviderError::quota_exceeded())},
      {"no resources", std::vector<DavEntry>{}, std::unexpected(unproven)},
      {"no status", std::vector<DavEntry>{entry(std::nullopt)}, std::unexpected(unproven)},
      {"garbled status", std::vector<DavEntry>{entry(0)}, std::unexpected(unproven)},
      {"unreadable body",
       std::unexpected(ProviderError::internal("failed to parse webdav multistatus xml")),
       std::unexpected(unproven)},
  };
  for (const auto& row : rows) EXPECT_EQ(copy_outcome(row.parsed, "h"), row.expected) << row.name;
}

TEST(WebdavStatus, RequestHeaders) {
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Even with both parts empty the colon is encoded: the single byte 0x3A gives "Og" and two
  // padding characters.
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
