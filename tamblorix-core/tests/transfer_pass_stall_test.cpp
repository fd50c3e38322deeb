// A pause or cancel request must reach a transfer whose provider request is in flight: against a
// server that accepts the connection and never answers, the pass would otherwise wait for the
// stall limit and then retry the transfer instead of pausing or cancelling it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"
#include "transfer_pass_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::TransferId;
using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1 and never reads or writes: every request sent to it stays in
// flight until its client gives up.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // the listener was shut down
        std::lock_guard lock(mutex_);
        accepted_.push_back(fd);
      }
    });
  }

  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accepting thread
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    for (const int fd : accepted_) ::close(fd);
  }

  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/dav/";
  }

  // Waits (up to a generous bound) until a connection has come in.
  [[nodiscard]] bool wait_for_connection() const {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (!accepted_.empty()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Whether the client has closed every connection: the request bytes it sent are read and
  // dropped until the end of the stream.
  [[nodiscard]] bool all_closed_by_client() const {
    std::lock_guard lock(mutex_);
    for (const int fd : accepted_) {
      for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10'000) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
      }
    }
    return true;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> accepted_;
};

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
    SilentServer server;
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
