#include "http_status.hpp"
#include "remote_support.hpp"
#include "s3_provider.hpp"
#include "s3_status.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using http::is_success;
using http::status_text;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct HealthProbeTag>;

// A PUT of the probe's five bytes, create-only when `if_absent`.
Request probe_put(const BucketAddress& address, std::string path, bool if_absent) {
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .body = http::RequestBody::from_bytes(remote::probe_bytes())};
  if (if_absent) request.signed_headers = one("if-none-match", "*");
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
  // The probe goes out as plain requests: its hidden name is refused to callers' keys.
  const std::string probe = ".health-" + HealthProbeId::generate().to_string();
  auto path = address->object_path(full_key(config_.prefix, probe));
  if (!path) co_return report(true, false, "s3 bucket is reachable but not writable");
  auto written = co_await send(probe_put(*address, *path, false));
  if (!written || !is_success(written->status)) {
    co_return report(true, false, "s3 bucket is reachable but not writable");
  }
  // A create-only PUT onto the probe must be refused (412); a store that accepts it cannot
  // stop two create-only writers from both winning.
  auto again = co_await send(probe_put(*address, *path, true));
  const bool atomic = again && again->status == 412;
  Request removal{.method = kDelete, .address = &*address, .path = std::move(*path)};
  auto removed = co_await send(std::move(removal));
  (void)removed;  // a probe left behind is harmless
  HealthReport healthy = report(true, true, "s3 bucket is reachable and writable");
  healthy.create_only_atomic = atomic;
  co_return healthy;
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
