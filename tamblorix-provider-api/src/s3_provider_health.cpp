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
using remote::probe_body;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct HealthProbeTag>;

}  // namespace

Task<HealthReport> S3Provider::health_check() {
  const auto address = bucket();
  if (!address) co_return report(false, false, "s3 bucket configuration is invalid");
  Request request{.method = kHead, .address = &*address, .path = address->base_path};
  auto head = co_await send(std::move(request));
  if (!head) co_return report(false, false, "s3 endpoint is unreachable");
  const unsigned status = head->status;
  if (!is_success(status) && status != 403 && status != 404) {
    co_return report(false, false, "s3 head-bucket responded with " + status_text(status));
  }
  const std::string probe = ".health-" + HealthProbeId::generate().to_string();
  auto written = co_await put_object(probe, probe_body(), std::nullopt, {});
  if (!written) co_return report(true, false, "s3 bucket is reachable but not writable");
  auto removed = co_await delete_object(probe);
  (void)removed;  // a probe left behind is harmless
  co_return report(true, true, "s3 bucket is reachable and writable");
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
