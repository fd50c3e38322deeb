#include "http_status.hpp"
#include "remote_support.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "webdav_multistatus.hpp"
#include "webdav_provider.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using http::is_success;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct WebdavHealthProbeTag>;

// A PUT of the probe's five bytes, create-only when `if_absent`.
http::HttpRequest probe_put(std::string url, bool if_absent) {
  http::HttpRequest request = request_of(kPut, std::move(url));
  if (if_absent) request.headers.add("if-none-match", "*");
  request.body = http::RequestBody::from_bytes(remote::probe_bytes());
  return request;
}

}  // namespace

Task<HealthReport> WebdavProvider::health_check() {
  auto root = core_->collection_url("");
  if (!root) {
    co_return report(false, false,
                     "webdav base_url/root_path is not a valid hierarchical location");
  }
  http::HttpRequest request = propfind_request(std::move(*root), kDepthSelf);
  auto response = co_await core_->send(std::move(request));
  if (!response) co_return report(false, false, "webdav endpoint is unreachable");
  if (!is_success(response->status)) {
    co_return report(false, false,
                     "webdav root responded with " + http::status_text(response->status));
  }
  // The probe goes out as plain requests: its hidden name is refused to callers' keys.
  const std::string name = ".health-" + HealthProbeId::generate().to_string();
  std::string url = core_->address->own_resource_url(name);
  auto written = co_await core_->send(probe_put(url, false));
  if (!written || !is_success(written->status)) {
    co_return report(true, false, "webdav root is reachable but not writable");
  }
  // A create-only PUT onto the probe must be refused (412); a server that accepts it cannot
  // stop two create-only writers from both winning.
  auto again = co_await core_->send(probe_put(url, true));
  const bool atomic = again && again->status == 412;
  auto removed = co_await core_->send(request_of(kDelete, std::move(url)));
  (void)removed;  // a probe left behind is harmless
  HealthReport healthy = report(true, true, "webdav root is reachable and writable");
  healthy.create_only_atomic = atomic;
  co_return healthy;
}

Task<UsageReport> WebdavProvider::get_usage() {
  auto walked = co_await walk_collections("", kUsageObjectLimit);
  const std::vector<WalkedObject> objects = CO_TRY(std::move(walked));
  co_return usage_of(objects);
}

}  // namespace tamblorix::provider_api::webdav
