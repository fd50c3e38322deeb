#include "tamblorix/provider_api/s3_provider.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "provider_contract.hpp"
#include "s3rver_server.hpp"
#include "test_http_server.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

S3Config config_for(std::string endpoint, std::string bucket, std::string prefix) {
  return S3Config{.endpoint = boost::urls::url(endpoint),
                  .region = "us-east-1",
                  .bucket = std::move(bucket),
                  .prefix = std::move(prefix),
                  .access_key = test::S3rverServer::kAccessKey,
                  .secret_key = webdav::Secret(test::S3rverServer::kSecretKey),
                  .path_style = true,
                  .allow_http_dev = true};
}

// A fresh s3rver for each test (its folder is the storage place), a provider under a prefix in
// its bucket, and a runtime of its own for the provider's HTTP client.
struct S3rverTraits : test::ContractTraitsDefaults {
  // s3rver answers 200 to every create-only PUT (it ignores If-None-Match).
  static constexpr bool kAtomicIfAbsent = false;
  // s3rver answers 405 to an abort (DELETE with uploadId).
  static constexpr bool kAbortsMultipartUploads = false;
  static constexpr std::size_t kStressTasks = 100;

  S3rverTraits() {
    auto started = test::S3rverServer::start("bucket");
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    server = std::move(*started);
  }

  ProviderHandle provider() {
    const std::string endpoint = server ? server->endpoint() : "http://127.0.0.1:1";
    return std::make_shared<S3Provider>(config_for(endpoint, "bucket", "data/"),
                                        client_runtime.executor());
  }
  ProviderHandle unreachable() {
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(test::unused_port());
    return std::make_shared<S3Provider>(config_for(endpoint, "bucket", "data/"),
                                        client_runtime.executor());
  }

  runtime::Runtime client_runtime{2, 1};
  std::unique_ptr<test::S3rverServer> server;
};

}  // namespace
}  // namespace tamblorix::provider_api::s3

namespace tamblorix::provider_api::test {
INSTANTIATE_TYPED_TEST_SUITE_P(S3rver, ProviderContract, s3::S3rverTraits);
}  // namespace tamblorix::provider_api::test
