// Devices of one drive meeting through one provider: the in-memory store with small pages, then
// each real provider the providers' own tests start (local folder, Apache WebDAV, s3rver).

#include "multi_device.hpp"

#include <gtest/gtest.h>

#include <boost/url/url.hpp>
#include <memory>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "tamblorix/provider_api/s3_provider.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "tamblorix/provider_api/testing/s3rver_server.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"

namespace tamblorix::sync::testing {
namespace {

using provider_api::StorageProvider;
using provider_api::testing::MemoryProvider;

class MultiDevice : public ::testing::Test {
 public:
  // A changes its tree; every device passes until all hold the same tree and journals; then a
  // further pass on each moves nothing. `options` are what a health check told of the provider.
  void round_trip(SharedDrive& d, StorageProvider& provider, engine::PassOptions options = {}) {
    Device& a = d[0];
    const NodeId docs = a.create_folder(a.root(), "docs");
    const NodeId photos = a.create_folder(a.root(), "photos");
    const NodeId trip = a.create_folder(docs, "trip");
    a.rename(docs, "documents");
    a.move(trip, photos);

    // First round: each device publishes and takes what the others published before it.
    for (std::size_t i = 0; i < d.size(); ++i) {
      auto report = d[i].sync(provider, options);
      ASSERT_TRUE(report.has_value()) << d[i].name() << ": " << report.error();
      EXPECT_EQ(report->counts.integrity_failures, 0u) << d[i].name();
      EXPECT_EQ(report->warnings,
                options.create_only_atomic == false
                    ? std::vector<std::string>{std::string(engine::kWarnCreateOnlyNotAtomic)}
                    : std::vector<std::string>{});
    }
    // Second round: everyone takes what was published after it.
    for (std::size_t i = 0; i + 1 < d.size(); ++i) synced(d[i], provider);

    for (std::size_t i = 1; i < d.size(); ++i) {
      EXPECT_EQ(d[i].tree(), a.tree()) << d[i].name();
      EXPECT_EQ(d[i].journal(), a.journal()) << d[i].name();
      EXPECT_EQ(d[i].pending(), 0) << d[i].name();
    }
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(synced(d[i], provider), SyncReport{}) << d[i].name();
      EXPECT_EQ(d[i].pushed_mark(), d[i].last_own()) << d[i].name();
      EXPECT_TRUE(d[i].integrity_codes().empty()) << d[i].name();
    }
  }
};

TEST_F(MultiDevice, ThreeDevicesConvergeThroughMemoryWithSmallPages) {
  SharedDrive d(3);
  auto memory = std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 1});
  round_trip(d, *memory);
  // The provider holds each device's head and every entry of every device once.
  std::size_t heads = 0;
  std::size_t entries = 0;
  for (const auto& key : memory->keys()) {
    heads += key.starts_with("heads/");
    entries += key.starts_with("journal/");
  }
  EXPECT_EQ(heads, 3u);
  EXPECT_EQ(entries, static_cast<std::size_t>(d[0].count("SELECT COUNT(*) FROM sync_journal")));
}

TEST_F(MultiDevice, RoundTripThroughALocalFolder) {
  SharedDrive d;
  base::testing::TempDir folder("tamblorix-sync-local");
  const auto provider =
      provider_api::local_folder::make_provider({.root = folder.path(), .read_only = false});
  round_trip(d, *provider);
}

// The options a health check of `provider` gives; the check itself must find it healthy.
engine::PassOptions checked(StorageProvider& provider) {
  const auto health = base::runtime::block_on(provider.health_check());
  EXPECT_TRUE(health.has_value());
  if (!health) return {};
  EXPECT_TRUE(health->reachable && health->writable) << health->message;
  return {.create_only_atomic = health->create_only_atomic};
}

TEST_F(MultiDevice, RoundTripThroughApacheWebdav) {
  auto server = provider_api::test::DavServer::start(provider_api::test::DavServerKind::kApache);
  ASSERT_TRUE(server.has_value()) << server.error();
  const auto made = (*server)->request("MKCOL", "/dav/sync/");
  ASSERT_TRUE(made.has_value() && made->status == 201);
  base::runtime::Runtime client{2, 1};
  const auto provider = provider_api::webdav::make_provider(
      provider_api::webdav::WebdavConfig{
          .base_url = boost::urls::url((*server)->base_url()),
          .username = (*server)->username(),
          .password = base::SecretBytes::copy_of(base::as_bytes((*server)->password())),
          .root_path = "sync",
          .allow_localhost_http_dev = true},
      client.executor());
  const auto options = checked(*provider);
  // Apache refuses a create-only write made after another has finished, but lets writers at the
  // same time all win: the pass says so.
  EXPECT_EQ(options.create_only_atomic, false);
  SharedDrive d;
  round_trip(d, *provider, options);
}

// s3rver answers 200 to a create-only write onto an existing object: the pass says so.
TEST_F(MultiDevice, RoundTripThroughS3rver) {
  auto server = provider_api::test::S3rverServer::start("bucket");
  ASSERT_TRUE(server.has_value()) << server.error();
  base::runtime::Runtime client{2, 1};
  const auto provider = provider_api::s3::make_provider(
      provider_api::s3::S3Config{.endpoint = boost::urls::url((*server)->endpoint()),
                                 .region = "us-east-1",
                                 .bucket = "bucket",
                                 .prefix = "drive/",
                                 .access_key = provider_api::test::S3rverServer::kAccessKey,
                                 .secret_key = base::SecretBytes::copy_of(
                                     base::as_bytes(provider_api::test::S3rverServer::kSecretKey)),
                                 .path_style = true,
                                 .allow_http_dev = true},
      client.executor());
  const auto options = checked(*provider);
  EXPECT_EQ(options.create_only_atomic, false);
  SharedDrive d;
  round_trip(d, *provider, options);
}

}  // namespace
}  // namespace tamblorix::sync::testing
