#include "draining_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "http_client.hpp"
#include "test_http_server.hpp"

namespace tamblorix::provider_api::test {
namespace {

using namespace std::chrono_literals;

// Made outside the coroutine: g++ 12 miscompiles a braced initializer inside one.
http::HttpRequest get(std::string url) {
  return http::HttpRequest{"GET", std::move(url), {}, std::nullopt};
}

boost::asio::awaitable<bool> answered(http::HttpClient& client, std::string url,
                                      std::atomic<bool>& done) {
  auto response = co_await client.send(get(std::move(url)));
  done = true;
  co_return response.has_value();
}

// A task whose future nobody waits for (as when a test returns at a failed ASSERT) still ends
// before its runtime goes: its HTTP answer, which arrives later on the client's own runtime,
// finds its executor alive.
TEST(DrainingRuntime, WaitsForTasksNobodyWaitsFor) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return ScriptedReply{.body = "late", .head_delay = 300ms}; });
  base::runtime::Runtime client_runtime{1, 1};
  http::HttpClient client(client_runtime.executor(), {.allow_localhost_http_dev = true});
  std::atomic<bool> done{false};
  {
    DrainingRuntime runtime{2, 1};
    auto dropped = runtime.spawn(answered(client, server.url("/"), done));
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tamblorix::provider_api::test
