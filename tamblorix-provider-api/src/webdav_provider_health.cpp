#include "http_status.hpp"
#include "remote_support.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "webdav_multistatus.hpp"
#include "webdav_provider.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using http::is_success;
using remote::probe_body;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct WebdavHealthProbeTag>;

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
  const std::string probe = ".health-" + HealthProbeId::generate().to_string();
  auto written = co_await put_object(probe, probe_body(), 5, {});
  if (!written) co_return report(true, false, "webdav root is reachable but not writable");
  auto removed = co_await delete_object(probe);
  (void)removed;  // a probe left behind is harmless
  co_return report(true, true, "webdav root is reachable and writable");
}

Task<UsageReport> WebdavProvider::get_usage() {
  auto walked = co_await walk_collections("", kUsageObjectLimit);
  const std::vector<WalkedObject> objects = CO_TRY(std::move(walked));
  co_return usage_of(objects);
}

}  // namespace tamblorix::provider_api::webdav
