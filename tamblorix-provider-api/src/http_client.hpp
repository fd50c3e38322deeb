#pragma once

// The HTTP client of the remote providers. One client per provider instance; every request of
// that instance goes through it, so connections and TLS sessions are pooled per instance. The
// HTTP layer (namespace http, the http_*.hpp headers beside this one) is private to this
// component: a provider's public header shows only its configuration and its factory.
//
// What a client always does, whatever the request:
// - verifies the server's certificate and host name against the public root authorities built
//   into the program; the system's trust store, SSL_CERT_FILE and SSL_CERT_DIR play no part;
// - gives up on a connection that is not open, TLS included, within the connect timeout;
// - gives up on an open exchange that stalls or trickles: while the request body goes out and
//   while the response body comes in, every stall window must move bytes of those bodies at the
//   floor rate at least (or all the bytes still expected, when fewer), and the final response
//   head must arrive within one window of the request having been sent. Bytes of a response head
//   and interim (1xx) answers are no progress, and more than a few interim answers end the
//   request. Time in which the transfer waits on its own caller (a consumer that has not taken
//   the buffered body yet, a request body stream that has not produced its next chunk) counts
//   for nothing either way;
// - turns TCP keepalive on, so that a path that silently drops packets is noticed;
// - refuses request headers holding CR, LF or NUL (they would add lines on the wire), and
//   responses sent with a transfer coding other than chunked (a compressed coding would inflate
//   a small answer past every memory bound);
// - follows redirects by itself, only as same_origin_redirect_policy allows;
// - refuses plain http except to a loopback host with the development switch on;
// - sends Content-Length when the body's length is known, chunked transfer only when it is not;
// - never logs URLs, headers or bodies, and wipes its copies of URLs and header values when a
//   request is done (presigned URLs and Authorization headers are credentials).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::http {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header fields in the order received; names compare without regard to ASCII case.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // Joins a folded continuation line to the last field's value (with one space).
  void append_to_last(std::string_view more);
  // The value of the first field with this name.
  [[nodiscard]] std::optional<std::string_view> first(std::string_view name) const;
  [[nodiscard]] const std::vector<HttpHeader>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

  // Overwrites every value in place (for Authorization and the like) and empties the list.
  void wipe();

 private:
  std::vector<HttpHeader> fields_;
};

// A request body: bytes held in memory, which can be sent again after a redirect, or a stream,
// which is read once.
class RequestBody {
 public:
  // Sent with Content-Length.
  [[nodiscard]] static RequestBody from_bytes(SharedBytes bytes);
  // Sent with Content-Length when `length` is known, chunked otherwise. A stream that yields an
  // error item, or more or fewer bytes than a declared length, fails the request with the
  // reason "request body error".
  [[nodiscard]] static RequestBody from_stream(ByteStream stream,
                                               std::optional<std::uint64_t> length);

  RequestBody(RequestBody&&) noexcept = default;
  RequestBody& operator=(RequestBody&&) noexcept = default;

  [[nodiscard]] std::optional<std::uint64_t> length() const { return length_; }
  // In-memory bytes, or null for a stream.
  [[nodiscard]] const SharedBytes& bytes() const { return bytes_; }
  // The stream, taken by the client when the body is sent.
  [[nodiscard]] std::optional<ByteStream> take_stream() { return std::exchange(stream_, {}); }

 private:
  RequestBody(SharedBytes bytes, std::optional<ByteStream> stream,
              std::optional<std::uint64_t> length)
      : bytes_(std::move(bytes)), stream_(std::move(stream)), length_(length) {}

  SharedBytes bytes_;
  std::optional<ByteStream> stream_;
  std::optional<std::uint64_t> length_;
};

// The methods both providers send. g++ 12 cannot compile an initializer list inside a
// coroutine, so the providers' coroutines take their texts from constants made out here.
inline constexpr std::string_view kGet = "GET";
inline constexpr std::string_view kHead = "HEAD";
inline constexpr std::string_view kPut = "PUT";
inline constexpr std::string_view kPost = "POST";
inline constexpr std::string_view kDelete = "DELETE";

struct HttpRequest {
  std::string method = "GET";  // any token: GET, PUT, PROPFIND, MKCOL, COPY...
  std::string url{};           // absolute http or https URL
  HttpHeaders headers{};
  // PUT, POST and PATCH without a body are sent with "Content-Length: 0".
  std::optional<RequestBody> body{};
};

struct HttpResponse {
  unsigned status = 0;
  HttpHeaders headers;
  // Host of the URL that gave this response (after redirects); empty when it had none.
  std::string host;
  // The body as it arrives. A transport failure in the middle becomes one ProviderUnavailable
  // item "connection interrupted while streaming object body" (a stall: "timed out talking to
  // <host>"). Reading is paced by the consumer:
  // the client buffers a bounded amount and stops reading the connection until the consumer
  // catches up. Dropping the stream before its end abandons the transfer and its connection.
  ByteStream body;
};

struct HttpClientOptions {
  // The development switch of the plain-HTTP rule.
  bool allow_localhost_http_dev = false;
  // Time to open a connection, TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  // Window and floor rate of the stall rule above; a stall is reported as "timed out". The floor
  // is far below any link a drive can be synced over, yet a trickle that would keep an exchange
  // (and the sync pass waiting on it) open for hours cannot meet it.
  std::chrono::milliseconds stall_limit{60'000};
  std::uint64_t min_bytes_per_second = 4096;
};

class HttpClient {
 public:
  // All network work of the client runs on `executor` (in a strand of its own), normally the
  // runtime's io_context; callers may be on any executor and any thread, blocking threads inside
  // block_on included. Building a client cannot fail: a failure of the HTTP library to start is
  // a broken invariant and stops the process.
  // REQUIRES: the client and every response body it handed out are released before the
  // executor's io_context is destroyed.
  explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and completes once the final response head has arrived (redirects followed);
  // the body then streams through HttpResponse::body. Failures before the head:
  // - ProviderUnavailable "<reason> talking to <host>" (map_transport_error); a stall gives
  //   "timed out", a refused header "request failed", a refused transfer coding "failed to
  //   decode response";
  // - NetworkDenied when the URL's scheme breaks the plain-HTTP rule (nothing is sent);
  //   a URL that does not parse gives "request failed talking to unknown-host";
  // - OperationCancelled when the awaiting operation is cancelled (per-operation cancellation,
  //   for example the losing side of `||`).
  // A redirect that would need a streamed body sent again is not followed: the 3xx response is
  // returned as it is.
  [[nodiscard]] boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamblorix::provider_api::http
