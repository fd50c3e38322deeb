// A pause or cancel request must reach a transfer whose provider request is in flight: against a
// server that accepts the connection and never answers, the pass would otherwise wait for the
// stall limit and then retry the transfer instead of pausing or cancelling it.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/provider_api/testing/silent_server.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"
#include "transfer_pass_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::TransferId;
using provider_api::test::SilentServer;

class TransferPassStall : public TransferPass {
 protected:
  void TearDown() override {
    providers_.clear();  // the WebDAV provider goes before its runtime
    TransferPass::TearDown();
  }

  void serve_from(const SilentServer& server) {
    provider_api::webdav::WebdavConfig config;
    config.base_url = boost::urls::url(server.url());
    config.allow_localhost_http_dev = true;
    providers_[provider_.to_string()] =
        provider_api::webdav::make_provider(std::move(config), runtime_.executor());
  }

  base::runtime::Runtime runtime_{1, 1};
};

TEST_F(TransferPassStall, APauseOrCancelEndsARequestTheServerNeverAnswers) {
  struct Case {
    Direction direction;
    bool cancel;
  };
  for (const Case& c :
       {Case{Direction::kUpload, false}, Case{Direction::kUpload, true},
        Case{Direction::kDownload, false}, Case{Direction::kDownload, true},
        Case{Direction::kRemoteDelete, true}, Case{Direction::kVerification, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << contracts::enums::as_str(c.direction) << (c.cancel ? " cancel" : " pause"));
    auto started = SilentServer::start();
    ASSERT_TRUE(started) << started.error();
    const SilentServer& server = **started;
    serve_from(server);
    const db::Bytes bytes = testing::pattern(1000);
    const TransferId id = c.direction == Direction::kUpload
                              ? queue_upload(bytes.size())
                              : queue_remote(bytes, c.direction, std::nullopt).id;

    std::optional<Result<DrainSummary>> summary;
    std::thread runner([&] { summary = drain_pass(inputs()); });
    const bool in_flight = server.wait_for_connection();
    c.cancel ? registry_.request_cancel(id) : registry_.request_pause(id);
    runner.join();
    ASSERT_TRUE(in_flight);

    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ(**summary, (DrainSummary{.started = 1}));
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, c.cancel ? Status::kCancelled : Status::kPaused);
    EXPECT_EQ(row.retry_count, 0);
    EXPECT_EQ(registry_.signal(id), ControlSignal::kNone);
    // The request was dropped, not left hanging on the connection.
    EXPECT_TRUE(server.all_closed_by_client());
    providers_.clear();
  }
}

}  // namespace
}  // namespace tamblorix::core::transfers
