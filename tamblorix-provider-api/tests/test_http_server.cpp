/*
 * Plays scripted HTTP/1.1 replies to a client under test, over plain TCP or TLS. The constructor
 * binds, listens and starts one thread for the io_context. There the accept loop spawns a
 * coroutine per connection (silent mode just keeps the socket), which reads a request, records it,
 * asks the handler for a reply and writes it, until the peer leaves or the script breaks the
 * connection. Recorded requests are shared with the test's thread behind a mutex; the body byte
 * count is atomic.
 */
#include "test_http_server.hpp"

#include <strings.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Awaits return the error code in a tuple instead of throwing, so a client that hangs up is an
// ordinary branch.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool same_name(std::string_view a, std::string_view b) {
  // The sizes must match first: comparing only a.size() characters would accept "Host" for
  // "Hostname".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A self-signed certificate for 127.0.0.1 and localhost, as cert.pem and key.pem in `dir`.
void make_certificate(const std::filesystem::path& dir) {
  auto made = base::testing::run_to_end(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", (dir / "key.pem").string(), "-out",
       (dir / "cert.pem").string()});
  if (!made) throw std::runtime_error("openssl req failed: " + made.error());
}

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

// Linger with a zero timeout makes close() send RST instead of an orderly FIN and drop data not
// yet sent.
void reset(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

struct TestHttpServer::State : std::enable_shared_from_this<TestHttpServer::State> {
  State(Handler h, Mode m) : handler(std::move(h)), mode(m), acceptor(io) {}

  Handler handler;
  Mode mode;
  asio::io_context io;
  // Declared after io, as are the silent sockets, so that they are destroyed before the io_context
  // they are tied to.
  tcp::acceptor acceptor;
  std::optional<asio::ssl::context> tls;
  std::optional<base::testing::TempDir> tls_dir;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;
  std::atomic<std::uint64_t> body_sent{0};
  std::vector<std::shared_ptr<tcp::socket>> silent;  // held open by kSilent

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      if (mode == Mode::kSilent) {
        // Dropping the socket would close it, and the client would see the connection end instead
        // of silence.
        silent.push_back(std::make_shared<tcp::socket>(std::move(socket)));
        continue;
      }
      if (mode == Mode::kTls) {
        // A coroutine per connection lets the loop accept again at once. They share one thread, so
        // a handler that blocks holds up all of them.
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (ec) co_return;  // the client refused the certificate
    co_await serve(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    // Lives across requests because a read may already take in bytes of the next one. The parser,
    // in contrast, serves a single message.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Raises Beast's much lower default for request bodies to 4 GiB. The 64-bit type is needed,
      // as shifting a 32-bit int by 32 is undefined.
      parser.body_limit(std::uint64_t{1} << 32);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (ec) co_return;
      const auto& message = parser.get();
      ReceivedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      const auto encoding = request.header("transfer-encoding");
      request.chunked = encoding && encoding->find("chunked") != std::string::npos;
      {
        // Recorded before the handler runs, so a client that has its answer finds its request in
        // requests(). The lock is released first, so the handler may call requests() itself.
        std::lock_guard lock(mutex);
        received.push_back(request);
      }
      const ScriptedReply reply = handler(request);
      if (!co_await answer(stream, request, reply)) co_return;
    }
  }

  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(io, delay);
    co_await timer.async_wait(kAwait);
  }

  // Returns whether the connection can take another request.
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const ReceivedRequest& request,
                               const ScriptedReply& reply) {
    if (reply.reset_without_answer) {
      reset(lowest(stream));
      co_return false;
    }
    if (reply.never_answer) {
      // The suspended coroutine keeps the stream, and so the connection, open. Destroying the
      // server does not wait for the hour, since stop() ends the run.
      asio::steady_timer timer(io, std::chrono::hours(1));
      co_await timer.async_wait(kAwait);
      co_return false;
    }
    co_await pause(reply.head_delay);
    // These pauses add to head_delay: 100 ms and three interim answers 10 ms apart put the final
    // head at about 130 ms.
    for (unsigned i = 0; i < reply.interim_answers; ++i) {
      co_await pause(reply.interim_delay);
      std::string interim = "HTTP/1.1 102 Processing\r\n";
      if (reply.interim_padding > 0)
        interim += "X-Pad: " + std::string(reply.interim_padding, 'p') + "\r\n";
      interim += "\r\n";
      if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(interim), kAwait); ec) {
        co_return false;
      }
    }
    const std::uint64_t length = reply.pattern_body ? *reply.pattern_body : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) +
                       "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // Announces the full length even when reset_after will cut the body short, so the client can
    // tell that it is incomplete.
    head += reply.chunked ? "Transfer-Encoding: chunked\r\n"
                          : "Content-Length: " + std::to_string(length) + "\r\n";
    head += "\r\n";
    if (reply.head_piece_delay.count() > 0) {
      // A 100-byte head in pieces of 40 goes out as 40, 40 and 20. The piece size must be above 0,
      // or `at` never advances.
      for (std::size_t at = 0; at < head.size(); at += reply.head_piece_size) {
        co_await pause(reply.head_piece_delay);
        const std::size_t size = std::min(reply.head_piece_size, head.size() - at);
        if (auto [ec, n] =
                co_await asio::async_write(stream, asio::buffer(&head[at], size), kAwait);
            ec) {
          co_return false;
        }
      }
    } else if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), kAwait); ec) {
      co_return false;
    }
    // These answers end with the head. Body bytes would be taken for the start of the next answer
    // on this connection.
    if (request.method == "HEAD" || reply.status == 204 || reply.status == 304) co_return true;

    std::uint64_t sent = 0;
    while (sent < length) {
      co_await pause(reply.piece_delay);
      std::uint64_t size = std::min<std::uint64_t>(reply.piece_size, length - sent);
      // With length 100, piece_size 40 and reset_after 50, the writes are 40 and 10 bytes, then
      // the reset. The subtraction cannot wrap, because the loop is left once sent reaches
      // reset_after.
      if (reply.reset_after) size = std::min<std::uint64_t>(size, *reply.reset_after - sent);
      std::string piece;
      if (reply.pattern_body) {
        piece.resize(size);
        for (std::uint64_t i = 0; i < size; ++i) {
          // Uses the offset in the whole body, so the content does not depend on piece_size, and a
          // huge body needs memory for one piece only.
          piece[i] = static_cast<char>(pattern_byte(sent + i));
        }
      } else {
        piece = reply.body.substr(sent, size);
      }
      if (reply.chunked) {
        char prefix[32];
        // The chunk size is in hex: 65536 bytes give "10000". This framing is not counted in sent
        // or body_sent.
        std::snprintf(prefix, sizeof prefix, "%llx\r\n", static_cast<unsigned long long>(size));
        piece = prefix + piece + "\r\n";
      }
      // With reset_after 0 the size is 0. Written as a chunk, that would be the terminator and end
      // the body properly before the reset.
      if (size > 0) {
        if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece), kAwait); ec) {
          co_return false;
        }
      }
      sent += size;
      body_sent += size;
      if (reply.reset_after && sent >= *reply.reset_after) {
        reset(lowest(stream));
        co_return false;
      }
    }
    if (reply.chunked) {
      static constexpr std::string_view kLast = "0\r\n\r\n";
      if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kLast), kAwait); ec) {
        co_return false;
      }
    }
    co_return true;
  }
};

TestHttpServer::TestHttpServer(Handler handler, Mode mode)
    : state_(std::make_shared<State>(std::move(handler), mode)) {
  State& s = *state_;
  if (mode == Mode::kTls) {
    s.tls_dir.emplace("tamblorix-tls");
    make_certificate(s.tls_dir->path());
    s.tls.emplace(asio::ssl::context::tls_server);
    s.tls->use_certificate_chain_file((*s.tls_dir / "cert.pem").string());
    s.tls->use_private_key_file((*s.tls_dir / "key.pem").string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which local_endpoint() reports after the bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run() returns at once when there is no work. Clients
  // can connect as soon as the constructor returns: the socket is already listening.
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  s.thread = std::thread([&s] { s.io.run(); });
}

TestHttpServer::~TestHttpServer() {
  // stop() abandons suspended coroutines instead of finishing them. The join must come before the
  // State goes, because the thread uses it by reference.
  state_->io.stop();
  state_->thread.join();
  state_->tls_dir.reset();
}

std::uint16_t TestHttpServer::port() const { return state_->port; }

std::string TestHttpServer::url(std::string_view path) const {
  return std::string(state_->mode == Mode::kTls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::uint64_t TestHttpServer::body_bytes_sent() const { return state_->body_sent.load(); }

std::string TestHttpServer::certificate_path() const {
  // Requires kTls: in the other modes tls_dir is empty and must not be dereferenced.
  return (*state_->tls_dir / "cert.pem").string();
}

}  // namespace tamblorix::provider_api::test
