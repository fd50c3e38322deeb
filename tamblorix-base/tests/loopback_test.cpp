/*
 * Checks the loopback client helpers against a small server running on a thread of the test
 * itself. A case takes an unused port, starts a OneShotServer on it, checks listening(), and then
 * lets answers_http or first_answer_line connect. The server takes a single connection, so each
 * exchange needs a new server and port.
 */
#include "tamblorix/base/testing/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tamblorix::base::testing {
namespace {

// A one-connection server on `port` that reads the request and answers with `pieces`, one
// write each, then closes.
class OneShotServer {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns: the kernel queues it until the accept.
  OneShotServer(std::uint16_t port, std::vector<std::string> pieces) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 1) == 0;
    if (!listening_) return;
    thread_ = std::thread([this, pieces = std::move(pieces)] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char buffer[1024];
      // A single read of at most 1024 bytes is taken as the request, which suits the short
      // requests sent here.
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) request_.assign(buffer, static_cast<std::size_t>(n));
      for (const std::string& piece : pieces) {
        (void)::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
        // The pause makes it likely that the pieces reach the client in separate reads instead of
        // merged into one.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(client);
    });
  }
  ~OneShotServer() {
    // Wakes an accept that no client came to.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    // The join comes before the close, so the descriptor number cannot be reused while the thread
    // may still be in accept.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] bool listening() const { return listening_; }
  // What the client sent; read once the exchange is over.
  [[nodiscard]] const std::string& request() {
    // The join also orders the thread's write of request_ before this read, so no lock is needed.
    // It blocks until a client has been served.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::string request_;
  std::thread thread_;
};

TEST(Loopback, AnUnusedPortCanBeListenedOnAndAnswersNothingUntilThen) {
  const std::uint16_t port = unused_loopback_port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(first_answer_line(port, "GET / HTTP/1.1\r\n\r\n"), std::nullopt);
  EXPECT_FALSE(answers_http(port));
  OneShotServer server(port, {"HTTP/1.1 204 No Content\r\n\r\n"});
  ASSERT_TRUE(server.listening());
  EXPECT_TRUE(answers_http(port));
}

TEST(Loopback, TheFirstLineIsAssembledFromPiecesAndOnlyAWholeLineCounts) {
  {
    const std::uint16_t port = unused_loopback_port();
    // The pieces join to "HTTP/1.1 401 Unauthorized"; an error status still shows that an HTTP
    // server answers.
    OneShotServer server(port,
                         {"HTTP/1.", "1 401 Unauth", "orized\r\nWWW-Authenticate: x\r\n\r\n"});
    ASSERT_TRUE(server.listening());
    EXPECT_TRUE(answers_http(port, "/dav/"));
    EXPECT_EQ(server.request(),
              "GET /dav/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  {
    const std::uint16_t port = unused_loopback_port();
    // A whole line arrives, but it is not an HTTP status line.
    OneShotServer server(port, {"SSH-2.0-not http\r\n"});
    ASSERT_TRUE(server.listening());
    EXPECT_FALSE(answers_http(port));
  }
  {
    const std::uint16_t port = unused_loopback_port();
    OneShotServer server(port, {"HTTP/1.1 200 OK"});  // closed before the line ends
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(first_answer_line(port, "PING\r\n"), std::nullopt);
  }
}

}  // namespace
}  // namespace tamblorix::base::testing
