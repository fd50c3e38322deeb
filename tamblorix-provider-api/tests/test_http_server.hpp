#pragma once

// TestHttpServer: an in-process HTTP/1.1 server on 127.0.0.1 for the cases no real server
// plays on demand: redirect chains, 429 with Retry-After, slow or huge bodies, trickles, endless
// interim answers, a connection reset in the middle of a body, a server that never answers, a
// self-signed certificate.
//
// Each request is recorded (method, target, headers, body, whether it came chunked) and answered
// with the ScriptedReply the test's handler returns for it. The server runs on a thread of its
// own; the handler is called there, one request at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblorix::provider_api::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // the body came with Transfer-Encoding: chunked

  // The first header of that name (ASCII case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // When set, the body is this many bytes of pattern_byte(0), pattern_byte(1)... instead.
  std::optional<std::uint64_t> pattern_body{};
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
  std::chrono::milliseconds head_delay{0};
  // Interim answers sent before the head ("102 Processing", each with an X-Pad header of
  // `interim_padding` bytes), each after a pause of `interim_delay`: a server that keeps
  // saying it is still at work.
  unsigned interim_answers = 0;
  std::size_t interim_padding = 0;
  std::chrono::milliseconds interim_delay{0};
  // When set, the head goes out in pieces of `head_piece_size` bytes with this pause before each
  // (a trickle).
  std::chrono::milliseconds head_piece_delay{0};
  std::size_t head_piece_size = 1;
  std::size_t piece_size = 64 << 10;         // the body is written in pieces of this size...
  std::chrono::milliseconds piece_delay{0};  // ...with this pause before each
  // After this many body bytes the connection is reset (RST) instead of finishing the body.
  std::optional<std::uint64_t> reset_after{};
  bool reset_without_answer = false;  // reset as soon as the request has been read
  bool never_answer = false;          // keep the connection open and silent
};

class TestHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;
  enum class Mode {
    kPlain,
    kTls,     // HTTPS with a self-signed certificate for 127.0.0.1 made with openssl
    kSilent,  // accepts connections and never reads or writes (a stuck TLS handshake)
  };

  explicit TestHttpServer(Handler handler, Mode mode = Mode::kPlain);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https for kTls) followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  // Response body bytes the server has handed to its sockets so far.
  [[nodiscard]] std::uint64_t body_bytes_sent() const;
  // kTls: the PEM file of the server's self-signed certificate.
  [[nodiscard]] std::string certificate_path() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A reply with a status, a body and headers, and nothing scripted beyond them.
[[nodiscard]] inline ScriptedReply reply(
    unsigned status, std::string body = {},
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  return ScriptedReply{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// The byte at `offset` of a pattern body.
[[nodiscard]] inline std::uint8_t pattern_byte(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 31 + offset / 251) & 0xff);
}

}  // namespace tamblorix::provider_api::test
