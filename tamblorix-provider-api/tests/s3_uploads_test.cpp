#include "s3_uploads.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tamblorix::provider_api::s3 {
namespace {

TEST(S3Uploads, TotalsThePartsOfOneUploadOnce) {
  InFlightUploads uploads;
  uploads.begin("u1");
  uploads.record("u1", 1, 5);
  uploads.record("u1", 2, 7);
  uploads.record("u1", 2, 3);  // a part uploaded again replaces its size
  uploads.record("u2", 1, 100);
  EXPECT_EQ(uploads.take_total("u1"), 8u);
  EXPECT_FALSE(uploads.contains("u1"));
  EXPECT_EQ(uploads.take_total("u1"), 0u);  // unknown: an earlier provider object began it
  // A part recorded without a begin makes the entry; a new begin empties it.
  EXPECT_TRUE(uploads.contains("u2"));
  uploads.begin("u2");
  EXPECT_EQ(uploads.take_total("u2"), 0u);
  uploads.record("u3", 1, 1);
  uploads.forget("u3");
  EXPECT_FALSE(uploads.contains("u3"));
}

TEST(S3Uploads, PartsRecordedFromManyThreadsAllCount) {
  InFlightUploads uploads;
  uploads.begin("u");
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&uploads, t] {
      for (std::uint32_t i = 0; i < 100; ++i) uploads.record("u", t * 100 + i + 1, 2);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(uploads.take_total("u"), 1600u);
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
