/*
 * Smoke-tests the S3 server fixture on a real process: it starts one with a bucket, talks to it
 * over HTTP, then destroys it and looks for leftovers.
 */
#include "tamblorix/provider_api/testing/s3rver_server.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::test {
namespace {

TEST(S3rverServer, StartsAnswersAndStopsExactlyItsProcess) {
  auto server = S3rverServer::start("smoke");
  ASSERT_TRUE(server.has_value()) << server.error();
  const pid_t pid = (*server)->pid();
  const std::filesystem::path folder = (*server)->folder();
  EXPECT_TRUE((*server)->answers());
  EXPECT_EQ((*server)->endpoint(), "http://127.0.0.1:" + std::to_string((*server)->port()));
  // The configured bucket exists: s3rver answers its listing, not NoSuchBucket's 404.
  const auto line = base::testing::first_answer_line(
      (*server)->port(), "GET /smoke/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "HTTP/1.1 200 OK");

  server->reset();
  // Signal 0 only probes. A zombie would still count as existing, so this also requires that the
  // child was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the server process outlived its fixture";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace tamblorix::provider_api::test
