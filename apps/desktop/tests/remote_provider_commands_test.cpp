// Providers of the network kinds added through the dispatcher with the configuration keys the
// window sends, against the real servers of the provider tests on loopback: each is built,
// probed healthy, kept in the credential store and built again from it at the next unlock.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "open_drive_fixture.hpp"
#include "tamblorix/provider_api/testing/s3rver_server.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::Reply;

// Adds the provider, probes it, locks and unlocks, and probes the rebuilt one.
void add_probe_reload(const std::string& type, const json& config) {
  testing::TempDir data;
  CommandHarness harness(data.path(), commands::table());
  ASSERT_TRUE(harness.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const Reply added = harness.call(
      "providers_add", {{"providerType", type}, {"displayName", "Remote"}, {"config", config}});
  ASSERT_TRUE(added.ok()) << added.body;
  EXPECT_TRUE(added.body["isPrimary"]);
  const json id = added.body["id"];
  const Reply probed = harness.call("providers_test", {{"id", id}});
  ASSERT_TRUE(probed.ok()) << probed.body;
  EXPECT_EQ(probed.body["status"], "healthy") << probed.body;

  ASSERT_TRUE(harness.call("drive_lock").ok());
  ASSERT_TRUE(harness.call("drive_unlock", {{"passphrase", testing::kDrivePassphrase}}).ok());
  const Reply again = harness.call("providers_test", {{"id", id}});
  ASSERT_TRUE(again.ok()) << again.body;
  EXPECT_EQ(again.body["status"], "healthy") << again.body;
}

class RemoteProviderCommands : public ::testing::Test {
 protected:
  // The servers speak plain HTTP on loopback.
  void SetUp() override { ASSERT_EQ(::setenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP", "1", 1), 0); }
};

TEST_F(RemoteProviderCommands, WebdavOnApache) {
  auto server = provider_api::test::DavServer::start(provider_api::test::DavServerKind::kApache);
  ASSERT_TRUE(server) << server.error();
  add_probe_reload("webdav", {{"baseUrl", (*server)->base_url()},
                              {"username", (*server)->username()},
                              {"password", (*server)->password()}});
}

TEST_F(RemoteProviderCommands, S3OnS3rver) {
  auto server = provider_api::test::S3rverServer::start("drive-bucket");
  ASSERT_TRUE(server) << server.error();
  add_probe_reload("s3_compatible", {{"endpoint", (*server)->endpoint()},
                                     {"bucket", "drive-bucket"},
                                     {"prefix", "tamblorix/"},
                                     {"accessKey", provider_api::test::S3rverServer::kAccessKey},
                                     {"secretKey", provider_api::test::S3rverServer::kSecretKey}});
}

}  // namespace
}  // namespace tamblorix::app::commands
