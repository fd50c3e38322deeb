#include "create_only_probe.hpp"
#include "http_status.hpp"
#include "remote_support.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "webdav_multistatus.hpp"
#include "webdav_provider.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using boost::asio::awaitable;
using http::is_success;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct WebdavHealthProbeTag>;

// A PUT of the probe's five bytes; a racing writer's is create-only, its body a moment late.
http::HttpRequest probe_put(std::string url, bool racing) {
  http::HttpRequest request = request_of(kPut, std::move(url));
  if (racing) request.headers.add("if-none-match", "*");
  request.body =
      racing ? remote::late_probe_body() : http::RequestBody::from_bytes(remote::probe_bytes());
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
  // The probes go out as plain requests: their hidden names are refused to callers' keys.
  const std::string name = ".health-" + HealthProbeId::generate().to_string();
  std::string url = core_->address->own_resource_url(name);
  auto written = co_await core_->send(probe_put(url, false));
  if (!written || !is_success(written->status)) {
    co_return report(true, false, "webdav root is reachable but not writable");
  }
  auto removed = co_await core_->send(request_of(kDelete, std::move(url)));
  (void)removed;  // a probe left behind is harmless

  // Create-only writers race for a fresh name in each round; without a store that lets exactly
  // one of them win, put_object's if_absent is only a look before the write.
  std::vector<std::string> race_urls;
  for (std::size_t round = 0; round < remote::kCreateOnlyRounds; ++round) {
    race_urls.push_back(
        core_->address->own_resource_url(".health-" + HealthProbeId::generate().to_string()));
  }
  // Named, not a temporary: g++ 12 destroys lambda temporaries of a co_await expression twice.
  remote::CreateOnlyWrite race = [core = core_, &race_urls](std::size_t round) -> awaitable<bool> {
    auto answer = co_await core->send(probe_put(race_urls[round], true));
    co_return answer.has_value() && is_success(answer->status);
  };
  const bool atomic = co_await remote::one_winner_every_round(std::move(race));
  for (std::string& race_url : race_urls) {
    auto gone = co_await core_->send(request_of(kDelete, std::move(race_url)));
    (void)gone;
  }
  if (!atomic) {
    co_return remote::writable_without_create_only(
        "webdav root is reachable and writable, but it lets several create-only writes of one "
        "name succeed");
  }
  HealthReport healthy = report(true, true, "webdav root is reachable and writable");
  healthy.create_only_atomic = true;
  co_return healthy;
}

Task<UsageReport> WebdavProvider::get_usage() {
  auto walked = co_await walk_collections("", kUsageObjectLimit);
  const std::vector<WalkedObject> objects = CO_TRY(std::move(walked));
  co_return usage_of(objects);
}

}  // namespace tamblorix::provider_api::webdav
