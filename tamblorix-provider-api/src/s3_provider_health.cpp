#include "create_only_probe.hpp"
#include "http_status.hpp"
#include "remote_support.hpp"
#include "s3_provider.hpp"
#include "s3_status.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using boost::asio::awaitable;
using http::is_success;
using http::status_text;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct HealthProbeTag>;

// A PUT of the probe's five bytes; a racing writer's is create-only, its body a moment late.
Request probe_put(const BucketAddress& address, std::string path, bool racing) {
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .body = racing ? remote::late_probe_body()
                                 : http::RequestBody::from_bytes(remote::probe_bytes())};
  if (racing) request.signed_headers = one("if-none-match", "*");
  return request;
}

}  // namespace

Task<HealthReport> S3Provider::health_check() {
  const auto address = bucket();
  if (!address) co_return report(false, false, "s3 bucket configuration is invalid");
  Request request{.method = kHead, .address = &*address, .path = address->bucket_path};
  auto head = co_await send(std::move(request));
  if (!head) co_return report(false, false, "s3 endpoint is unreachable");
  const unsigned status = head->status;
  if (!is_success(status) && status != 403 && status != 404) {
    co_return report(false, false, "s3 head-bucket responded with " + status_text(status));
  }
  // The probes go out as plain requests: their hidden names are refused to callers' keys.
  const auto probe_path = [&](std::string_view name) {
    return address->object_path(full_key(config_.prefix, name));
  };
  auto path = probe_path(".health-" + HealthProbeId::generate().to_string());
  if (!path) co_return report(true, false, "s3 bucket is reachable but not writable");
  auto written = co_await send(probe_put(*address, *path, false));
  if (!written || !is_success(written->status)) {
    co_return report(true, false, "s3 bucket is reachable but not writable");
  }
  co_await remove_probe(*address, std::move(*path));

  // Create-only writers race for a fresh name in each round; without a store that lets exactly
  // one of them win, put_object's if_absent is only a look before the write.
  std::vector<std::string> race_paths;
  for (std::size_t round = 0; round < remote::kCreateOnlyRounds; ++round) {
    auto race_path = probe_path(".health-" + HealthProbeId::generate().to_string());
    if (!race_path) co_return report(true, false, "s3 bucket is reachable but not writable");
    race_paths.push_back(std::move(*race_path));
  }
  const BucketAddress& bucket_address = *address;
  // Named, not a temporary: g++ 12 destroys lambda temporaries of a co_await expression twice.
  remote::CreateOnlyWrite race = [this, &bucket_address,
                                  &race_paths](std::size_t round) -> awaitable<bool> {
    auto answer = co_await send(probe_put(bucket_address, race_paths[round], true));
    co_return answer.has_value() && is_success(answer->status);
  };
  const bool atomic = co_await remote::one_winner_every_round(std::move(race));
  for (std::string& race_path : race_paths) co_await remove_probe(*address, std::move(race_path));
  if (!atomic) {
    co_return remote::writable_without_create_only(
        "s3 bucket is reachable and writable, but it lets several create-only writes of one name "
        "succeed");
  }
  HealthReport healthy = report(true, true, "s3 bucket is reachable and writable");
  healthy.create_only_atomic = true;
  co_return healthy;
}

awaitable<void> S3Provider::remove_probe(const BucketAddress& address, std::string path) {
  Request removal{.method = kDelete, .address = &address, .path = std::move(path)};
  auto removed = co_await send(std::move(removal));
  (void)removed;  // a probe left behind is harmless
}

Task<UsageReport> S3Provider::get_usage() {
  const BucketAddress address = CO_TRY(bucket());
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  std::optional<std::string> token;
  while (true) {
    auto fetched = co_await list_page(address, config_.prefix, std::move(token));
    ListPage page = CO_TRY(std::move(fetched));
    for (const ListedObject& listed : page.contents) total += listed.size;
    count += page.contents.size();
    // Past the limit a figure would cost a walk through the whole bucket.
    if (count > kUsageObjectLimit) co_return UsageReport{std::nullopt, std::nullopt};
    if (!page.next_continuation_token) co_return UsageReport{total, std::nullopt};
    token = std::move(page.next_continuation_token);
  }
}

}  // namespace tamblorix::provider_api::s3
