/*
 * Runs the HTTP client against scripted loopback servers and checks both ends: what the caller
 * gets back and what the server received or managed to send. Requests go through a fixture whose
 * runtime drives the client, while the test thread blocks for the result; a response arrives with
 * its head, and its body is then pulled as a stream. The cases cover framing of request bodies,
 * redirects, refused addresses and headers, timeouts and stalls, back pressure, cancellation and
 * shutdown. Many depend on timing, so the delays, piece sizes and time limits in a test belong
 * together and must be changed together.
 */
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "draining_runtime.hpp"
#include "http_rules.hpp"
#include "stream_helpers.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "test_http_server.hpp"

namespace tamblorix::provider_api::http {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test::ReceivedRequest;
using test::ScriptedReply;
using test::TestHttpServer;

// The timer lives in the coroutine frame and uses the awaiting coroutine's own executor, so no
// thread is blocked and the wait can be cancelled when it loses a race.
awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The offset is the position of the first byte within the whole body, so a chunk from the middle
// can be checked by itself. Empty input passes, so a caller that expects data has to check the
// size as well.
bool is_pattern(const Bytes& bytes, std::uint64_t offset = 0) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != test::pattern_byte(offset + i)) return false;
  }
  return true;
}

HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, std::nullopt}; }

// A runtime whose worker threads drive the client; the tests wait on the calling thread.
class HttpClientTest : public ::testing::Test {
 protected:
  // The client takes its executor from the runtime, so runtime_ has to be declared before client_
  // for this initializer to be valid.
  explicit HttpClientTest(HttpClientOptions options = {.allow_localhost_http_dev = true})
      : client_(std::make_unique<HttpClient>(runtime_.executor(), options)) {}
  // The client goes first, while the runtime that drives it still exists.
  ~HttpClientTest() override { client_.reset(); }

  // Returns once the response head is there; the body is still an unread stream that the caller
  // must drain or drop.
  Result<HttpResponse> send(HttpRequest request) {
    return test::run(client_->send(std::move(request)));
  }

  // Sends and collects the whole body (up to 256 MiB).
  Result<std::pair<unsigned, Bytes>> fetch(HttpRequest request) {
    // The lambda captures nothing and takes the request by value, so the coroutine frame holds
    // what it needs after the temporary closure is gone.
    return test::run(
        [](HttpClient& client, HttpRequest r) -> awaitable<Result<std::pair<unsigned, Bytes>>> {
          auto response = co_await client.send(std::move(r));
          // A failure of the exchange and a failure while reading the body come back in the same
          // form, so a test that uses fetch can't tell them apart except by the message.
          if (!response) co_return std::unexpected(response.error());
          auto body = co_await bytes_from_stream(std::move(response->body), 256u << 20);
          if (!body) co_return std::unexpected(body.error());
          co_return std::make_pair(response->status, std::move(*body));
        }(*client_, std::move(request)));
  }

  // Replaces the client but keeps the runtime. The new client is built before the old one is
  // destroyed, so both exist for a moment on the same executor.
  void use_options(HttpClientOptions options) {
    client_ = std::make_unique<HttpClient>(runtime_.executor(), options);
  }

  test::DrainingRuntime runtime_{2, 1};
  std::unique_ptr<HttpClient> client_;
};

// Matches errors for requests sent to 127.0.0.1. An unparsable URL and a break in the middle of a
// body have other texts, which their tests spell out.
std::string unavailable(std::string_view reason) {
  return "provider unavailable: " + std::string(reason) + " talking to 127.0.0.1";
}

TEST_F(HttpClientTest, GetStreamsTheBodyWithStatusHeadersAndHost) {
  TestHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.status = 200,
                         .headers = {{"ETag", "\"abc\""}, {"Retry-After", "3"}},
                         .pattern_body = 3u << 20};
  });
  auto response = send(get(server.url("/objects/ab/ab12?x=1")));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200u);
  EXPECT_EQ(response->host, "127.0.0.1");
  // The server sent the name as ETag; the lookup in lower case shows that header names match
  // whatever their case.
  EXPECT_EQ(response->headers.first("etag"), "\"abc\"");
  // The header counts seconds and the parser returns milliseconds, so 3 becomes 3000.
  EXPECT_EQ(parse_retry_after_ms(response->headers), 3000u);
  auto body = test::run(bytes_from_stream(std::move(response->body), 16u << 20));
  ASSERT_TRUE(body) << body.error();
  // The size is checked before the pattern because a truncated body would still match the pattern
  // from its start.
  EXPECT_EQ(body->size(), 3u << 20);
  EXPECT_TRUE(is_pattern(*body));
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/objects/ab/ab12?x=1");
  // libcurl can add an Expect header to uploads by itself, and a User-Agent when told to; neither
  // may show up on the wire.
  EXPECT_FALSE(received[0].header("user-agent"));
  EXPECT_FALSE(received[0].header("expect"));
}

TEST_F(HttpClientTest, HeadAndChunkedResponses) {
  TestHttpServer server([](const ReceivedRequest& r) {
    // The scripted body gives the HEAD answer a length without any bytes following. The client
    // must not wait for those 5 bytes, and the body must come out empty.
    if (r.method == "HEAD") return ScriptedReply{.status = 200, .body = "12345"};
    // The 14 characters go out in pieces of 3, so four full pieces and one of 2 have to be joined
    // again.
    return ScriptedReply{.status = 207, .body = "chunked answer", .chunked = true, .piece_size = 3};
  });
  auto head = fetch({"HEAD", server.url("/a"), {}, std::nullopt});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->first, 200u);
  EXPECT_TRUE(head->second.empty());
  auto propfind = fetch({"PROPFIND", server.url("/a"), {{"Depth", "1"}}, std::nullopt});
  ASSERT_TRUE(propfind) << propfind.error();
  EXPECT_EQ(propfind->first, 207u);
  EXPECT_EQ(test::text_of(propfind->second), "chunked answer");
  EXPECT_EQ(server.requests().back().method, "PROPFIND");
  EXPECT_EQ(server.requests().back().header("depth"), "1");
}

// Bodies of known length go with Content-Length, the others chunked; the server sees every byte.
TEST_F(HttpClientTest, RequestBodiesCarryContentLengthWhenKnown) {
  TestHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.status = 201}; });
  Bytes big(8u << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = test::pattern_byte(i);
  // The pieces are views into big, which outlives the requests below. 8 MiB is an exact multiple
  // of 64 KiB, so the 128 pieces are full and no view runs past the end.
  auto big_stream = [&big] {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < big.size(); at += 64 << 10) {
      pieces.emplace_back(reinterpret_cast<const char*>(big.data()) + at, 64 << 10);
    }
    return test::scripted(pieces);
  };
  struct Case {
    std::string name;
    std::string method;
    // A factory rather than a body, because a stream can be read just once and the table is const.
    std::function<std::optional<RequestBody>()> body;
    std::string expected;
    std::optional<std::string> content_length;  // nullopt: chunked
  };
  const std::string big_text(big.begin(), big.end());
  const std::vector<Case> cases = {
      {"bytes", "PUT", [] { return RequestBody::from_bytes(test::shared_of("hello")); }, "hello",
       "5"},
      {"stream with length", "PUT",
       [] {
         // The empty chunk in the middle must not be taken for the end of the body: a libcurl read
         // callback that returns 0 bytes ends the upload, which would cut this one to "he".
         return RequestBody::from_stream(test::scripted({"he", "", "llo"}), 5);
       },
       "hello", "5"},
      {"stream without length", "PUT",
       [] {
         // With no declared length the client cannot announce one, so the server must see chunked
         // framing instead of Content-Length.
         return RequestBody::from_stream(test::scripted({"he", "llo"}), std::nullopt);
       },
       "hello", std::nullopt},
      {"large stream with length", "PUT",
       [&] { return RequestBody::from_stream(big_stream(), big.size()); }, big_text,
       std::to_string(big.size())},
      {"large stream without length", "PUT",
       [&] { return RequestBody::from_stream(big_stream(), std::nullopt); }, big_text,
       std::nullopt},
      {"put without body", "PUT", [] { return std::nullopt; }, "", "0"},
      {"post of bytes", "POST", [] { return RequestBody::from_bytes(test::shared_of("<x/>")); },
       "<x/>", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response =
        fetch({c.method, server.url("/up"), {{"Content-Type", "text/plain"}}, c.body()});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->first, 201u);
    // A copy of the latest request, which is the one just answered, since the cases run one after
    // another.
    const ReceivedRequest got = server.requests().back();
    EXPECT_EQ(got.method, c.method);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 8 MiB of text.
    EXPECT_TRUE(got.body == c.expected) << got.body.size() << " bytes arrived";
    EXPECT_EQ(got.header("content-length"), c.content_length);
    // The two framings exclude each other: a request has either a Content-Length or chunked
    // coding. A PUT without a body counts as known length and announces 0.
    EXPECT_EQ(got.chunked, !c.content_length.has_value());
    EXPECT_FALSE(got.header("expect"));
  }
}

TEST_F(HttpClientTest, FailingOrMismatchedBodyIsARequestBodyError) {
  TestHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.status = 201}; });
  const std::vector<std::pair<std::string, std::function<RequestBody()>>> cases = {
      {"error item",
       [] {
         // The source's own message, "disk gone", does not reach the caller; the expected text
         // names just the request body.
         return RequestBody::from_stream(
             test::scripted({"abc"}, ProviderError::internal("disk gone")), std::nullopt);
       }},
      {"shorter than declared",
       [] { return RequestBody::from_stream(test::scripted({"abc"}), 10); }},
      {"longer than declared",
       [] {
         // 6 bytes against a declared 4. The surplus is an error, not something to cut off
         // silently, just as 3 bytes against 10 are an error above.
         return RequestBody::from_stream(test::scripted({"abc", "def"}), 4);
       }},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto response = send({"PUT", server.url("/up"), {}, body()});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().to_string(), unavailable("request body error"));
  }
}

// Redirects: /hop/N answers with a redirect to /hop/N-1 until /hop/0, which answers 200.
ScriptedReply hops(const ReceivedRequest& r) {
  // Skips the 5 characters of "/hop/" and reads the number after them. A target shorter than that
  // makes substr throw, so handlers must send other paths elsewhere first.
  const int n = std::atoi(r.target.substr(5).c_str());
  if (n == 0) return ScriptedReply{.status = 200, .body = r.method + " " + r.body};
  // Indexed by n % 4, so /hop/3 answers 301, /hop/2 answers 308, /hop/1 answers 307 and /hop/4
  // answers 302. The body tests start at /hop/2 because from there on both redirects keep the
  // method and the body.
  const unsigned codes[] = {302, 307, 308, 301};
  return ScriptedReply{.status = codes[n % 4],
                       .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
}

TEST_F(HttpClientTest, FollowsThreeSameOriginRedirectsAndRefusesTheFourth) {
  TestHttpServer server(hops);
  auto three = fetch(get(server.url("/hop/3")));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->first, 200u);
  // Three redirects and the final answer: /hop/3, /hop/2, /hop/1 and /hop/0.
  EXPECT_EQ(server.requests().size(), 4u);

  auto four = send(get(server.url("/hop/4")));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().to_string(), unavailable("redirect policy rejected the response"));
}

TEST_F(HttpClientTest, RefusesCrossOriginRedirects) {
  // Nothing listens on this port, so a client that did follow the redirect would report a failed
  // connection instead of the policy error expected below.
  const std::uint16_t other_port = base::testing::unused_loopback_port();
  TestHttpServer server([other_port](const ReceivedRequest& r) {
    std::string location;
    if (r.target == "/to-other-host") location = "http://localhost:" + std::to_string(0) + "/";
    if (r.target == "/to-other-port") location = "http://127.0.0.1:" + std::to_string(other_port);
    if (r.target == "/to-https") location = "https://127.0.0.1/";
    return ScriptedReply{.status = 302, .headers = {{"Location", location}}};
  });
  for (std::string_view path : {"/to-other-host", "/to-other-port", "/to-https"}) {
    auto response = send(get(server.url(path)));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().to_string(), unavailable("redirect policy rejected the response"));
  }
  // One request for each path, the one that was answered with the redirect.
  EXPECT_EQ(server.requests().size(), 3u);  // no request reached another origin
}

TEST_F(HttpClientTest, RedirectsKeepOrDropTheBodyAsTheStatusSays) {
  TestHttpServer server([](const ReceivedRequest& r) {
    // Handled before hops, which would read this path as a hop number.
    if (r.target == "/see-other") {
      return ScriptedReply{.status = 303, .headers = {{"Location", "/hop/0"}}};
    }
    return hops(r);
  });
  // In-memory bytes are sent again on 307 and 308.
  auto replayed =
      fetch({"PUT", server.url("/hop/2"), {}, RequestBody::from_bytes(test::shared_of("data"))});
  ASSERT_TRUE(replayed) << replayed.error();
  // The final hop echoes method and body, so this shows that both survived a 308 and then a 307.
  EXPECT_EQ(test::text_of(replayed->second), "PUT data");
  // A stream cannot be sent twice: the redirect comes back as it is.
  auto streamed = send(
      {"PUT", server.url("/hop/2"), {}, RequestBody::from_stream(test::scripted({"data"}), 4)});
  ASSERT_TRUE(streamed) << streamed.error();
  // The unfollowed redirect is a successful result with its own status, not a policy error, so the
  // caller can decide to send a fresh stream.
  EXPECT_EQ(streamed->status, 308u);
  // 303 turns the request into a GET without body.
  auto see_other = fetch(
      {"PUT", server.url("/see-other"), {}, RequestBody::from_stream(test::scripted({"x"}), 1)});
  ASSERT_TRUE(see_other) << see_other.error();
  // The stream was already used up by the first request, but a GET needs no body, so this redirect
  // can be followed. Nothing comes after the space in the echo.
  EXPECT_EQ(test::text_of(see_other->second), "GET ");
}

TEST_F(HttpClientTest, PlainHttpOnlyToLoopbackWithTheSwitch) {
  TestHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.body = "ok"}; });
  const std::string port = std::to_string(server.port());
  // Both spellings of loopback have to pass the address check and reach the same server.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto response = fetch(get("http://" + host + ":" + port + "/"));
    ASSERT_TRUE(response) << host << ": " << response.error();
    EXPECT_EQ(test::text_of(response->second), "ok");
  }
  // A public name is refused before any lookup or connection.
  auto public_name = send(get("http://dav.example.invalid:" + port + "/"));
  ASSERT_FALSE(public_name);
  EXPECT_EQ(public_name.error().kind(), ProviderErrorKind::kNetworkDenied);
  // Loopback alone is not enough: another scheme is denied even with the switch on.
  auto ftp = send(get("ftp://127.0.0.1:" + port + "/"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().kind(), ProviderErrorKind::kNetworkDenied);

  use_options({.allow_localhost_http_dev = false});
  auto switched_off = send(get(server.url("/")));
  ASSERT_FALSE(switched_off);
  EXPECT_EQ(switched_off.error().kind(), ProviderErrorKind::kNetworkDenied);
  // Just the two loopback requests from the loop arrived; the three denied ones left no trace at
  // the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, ConnectionFailuresAndTimeouts) {
  auto refused =
      send(get("http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), unavailable("connection failed"));

  // The server takes the request and then resets, and the caller sees the same text as for a port
  // that refuses the connection.
  TestHttpServer resetting(
      [](const ReceivedRequest&) { return ScriptedReply{.reset_without_answer = true}; });
  auto reset = send(get(resetting.url("/")));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().to_string(), unavailable("connection failed"));

  // No host can be read from this text, so the message falls back to unknown-host.
  auto garbage = send(get("not a url"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().to_string(),
            "provider unavailable: request failed talking to unknown-host");

  // The connect timeout covers the TLS handshake: a server that accepts and never speaks.
  use_options({.allow_localhost_http_dev = true, .connect_timeout = 300ms});
  TestHttpServer silent([](const ReceivedRequest&) { return ScriptedReply{}; },
                        TestHttpServer::Mode::kSilent);
  // The address is https, so the client waits for a TLS answer after the TCP connection is made. A
  // limit that covered just the TCP part would not end this wait.
  auto stuck = send(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().to_string(), unavailable("timed out"));
}

TEST_F(HttpClientTest, SelfSignedServerIsRefusedWhateverTheEnvironmentTrusts) {
  TestHttpServer server([](const ReceivedRequest&) { return ScriptedReply{.body = "secret"}; },
                        TestHttpServer::Mode::kTls);
  // The variables below point at the server's own certificate, so a client that took its trust
  // roots from the environment would accept the server.
  const std::string cert = server.certificate_path();
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  ::setenv("SSL_CERT_DIR", std::filesystem::path(cert).parent_path().c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
  auto response = send(get(server.url("/")));
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ::unsetenv("CURL_CA_BUNDLE");
  // The variables are unset before this line because a failing ASSERT returns from the test and
  // would leave them set for later tests in the process.
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().to_string(), unavailable("connection failed"));
  // The handshake fails before any HTTP is spoken, so the server has not received a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ResetInTheMiddleOfABodyEndsTheStreamWithAnError) {
  TestHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.pattern_body = 1u << 20, .reset_after = 200u << 10};
  });
  auto items =
      test::run([](HttpClient& client,
                   std::string url) -> awaitable<std::pair<Bytes, std::optional<ProviderError>>> {
        auto response = co_await client.send(get(url));
        // EXPECT and not ASSERT, because ASSERT expands to a plain return, which a coroutine may
        // not contain.
        EXPECT_TRUE(response);
        Bytes got;
        for (;;) {
          StreamItem item = co_await response->body.next();
          // A clean end gives no error, which the test rejects: a truncated body must be
          // distinguishable from a complete one.
          if (!item) co_return std::make_pair(got, std::nullopt);
          if (!*item) co_return std::make_pair(got, item->error());
          got.insert(got.end(), (**item)->begin(), (**item)->end());
        }
      }(*client_, server.url("/")));
  ASSERT_TRUE(items.second);
  EXPECT_EQ(items.second->to_string(),
            "provider unavailable: connection interrupted while streaming object body");
  // An upper bound rather than an equality, since a reset may discard bytes that were sent but not
  // yet read. What did arrive has to be the correct start of the body.
  EXPECT_LE(items.first.size(), 200u << 10);
  EXPECT_TRUE(is_pattern(items.first));
}

// A consumer that stops reading stops the transfer: the server cannot push the body through.
TEST_F(HttpClientTest, SlowConsumerHoldsBackTheServer) {
  // Large enough that socket and client buffers can't hold half of it, or the check on the stalled
  // server would say nothing.
  constexpr std::uint64_t kSize = 32u << 20;
  TestHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.pattern_body = kSize, .piece_size = 1 << 20};
  });
  auto result =
      test::run([](HttpClient& client,
                   TestHttpServer& srv) -> awaitable<std::pair<std::uint64_t, std::uint64_t>> {
        auto response = co_await client.send(get(srv.url("/big")));
        EXPECT_TRUE(response);
        StreamItem first = co_await response->body.next();
        EXPECT_TRUE(first && *first);
        std::uint64_t total = (**first)->size();
        // Nothing is read during this pause, so what the server sends meanwhile can go only into
        // buffers between the two sides.
        co_await sleep_for(700ms);
        const std::uint64_t sent_while_stalled = srv.body_bytes_sent();
        bool intact = is_pattern(***first);
        for (;;) {
          StreamItem item = co_await response->body.next();
          if (!item || !*item) break;
          // The total is still the offset of this chunk's first byte here, so the check has to
          // come before the addition.
          intact = intact && is_pattern(***item, total);
          total += (**item)->size();
        }
        EXPECT_TRUE(intact);
        co_return std::make_pair(sent_while_stalled, total);
      }(*client_, server));
  // Less than 16 MiB left the server during the pause, while the line below shows that the
  // held-back transfer still completes once reading resumes.
  EXPECT_LT(result.first, kSize / 2);
  EXPECT_EQ(result.second, kSize);
}

TEST_F(HttpClientTest, CancellationStopsAWaitingRequestAndABodyMidway) {
  TestHttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/never") return ScriptedReply{.never_answer = true};
    // Pieces far apart, so that a body wait is surely pending when it is cancelled.
    return ScriptedReply{.pattern_body = 4u << 20, .piece_size = 16 << 10, .piece_delay = 700ms};
  });
  const auto started = std::chrono::steady_clock::now();
  auto outcome = test::run([](HttpClient& client, TestHttpServer& srv) -> awaitable<std::string> {
    // The race ends with whichever side finishes first and cancels the other. Index 0 is the
    // client's result and index 1 the timer, so 1 means that the send was cancelled while waiting
    // for a head.
    auto head = co_await (client.send(get(srv.url("/never"))) || sleep_for(200ms));
    if (head.index() != 1) co_return "the head wait was not cancelled";

    auto response = co_await client.send(get(srv.url("/slow")));
    if (!response) co_return "slow request failed";
    StreamItem first = co_await response->body.next();
    if (!first || !*first) co_return "no first chunk";
    // The next piece is 700 ms away, so the timer of 100 ms wins and the cancellation hits a
    // pending body wait.
    auto raced = co_await (response->body.next() || sleep_for(100ms));
    if (raced.index() != 1) co_return "the body wait was not cancelled";
    // The cancelled wait ended the transfer; the stream reports it from now on.
    StreamItem after = co_await response->body.next();
    // Both a clean end and a further chunk are wrong here: a cut transfer must not look complete,
    // nor go on.
    if (!after || *after) co_return "stream went on after cancellation";
    co_return after->error().to_string();
  }(*client_, server));
  EXPECT_EQ(outcome, "operation cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Long enough for a live connection to send two more pieces at 700 ms apart. Together with the
  // first one that would pass the limit of 32 KiB, which is two pieces of 16 KiB.
  std::this_thread::sleep_for(1500ms);
  // The connection is gone: at most one more piece went into the socket before the reset.
  EXPECT_LE(server.body_bytes_sent(), 32u << 10);
}

TEST_F(HttpClientTest, DroppingTheBodyAbandonsTheTransfer) {
  TestHttpServer server([](const ReceivedRequest& r) {
    if (r.target == "/small") return ScriptedReply{.body = "still working"};
    // 512 pieces at 5 ms apart take more than 2.5 s, so the transfer is still far from its end
    // when the body is dropped and measured.
    return ScriptedReply{.pattern_body = 8u << 20, .piece_size = 16 << 10, .piece_delay = 5ms};
  });
  {
    // The response lives in this block, and leaving the block drops it with the rest of the body
    // unread.
    auto response = send(get(server.url("/slow")));
    ASSERT_TRUE(response) << response.error();
    StreamItem first = test::run(response->body.next());
    ASSERT_TRUE(first && *first);
  }
  std::this_thread::sleep_for(200ms);
  const std::uint64_t sent = server.body_bytes_sent();
  std::this_thread::sleep_for(200ms);
  // A live connection could send up to 40 pieces of 16 KiB in 200 ms, which is 640 KiB and above
  // the limit. The first pause gives the abandonment time to take effect before counting starts.
  EXPECT_LE(server.body_bytes_sent() - sent, 512u << 10);  // the connection is gone
  // The same client has to remain usable after a transfer was abandoned.
  auto next = fetch(get(server.url("/small")));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(test::text_of(next->second), "still working");
}

// A source that yields its chunks with a pause before each: a caller slow to produce its body.
class PausingSource final : public ByteStreamSource {
 public:
  PausingSource(std::vector<std::string> chunks, std::chrono::milliseconds pause)
      : chunks_(std::move(chunks)), pause_(pause) {}
  awaitable<StreamItem> next() override {
    // The end comes at once, without a pause, so two chunks cost two pauses.
    if (next_ == chunks_.size()) co_return std::nullopt;
    co_await sleep_for(pause_);
    // The index moves after the pause, so a wait that is cancelled does not skip a chunk.
    co_return StreamItem(test::shared_of(chunks_[next_++]));
  }

 private:
  std::vector<std::string> chunks_;
  std::chrono::milliseconds pause_;
  std::size_t next_ = 0;
};

// At this floor a window of 600 ms asks for about 38 KiB. Delays and piece sizes in the tests
// below are chosen against these two values.
constexpr HttpClientOptions kQuickStalls{
    .allow_localhost_http_dev = true, .stall_limit = 600ms, .min_bytes_per_second = 64 << 10};

// An exchange ends as "timed out" when the server is silent or only trickles: a head that does
// not arrive within a window (interim answers and head bytes are no progress), or a body slower
// than the floor rate; a server that never stops sending interim answers is refused.
TEST_F(HttpClientTest, StallsAndTricklesEndTheExchange) {
  use_options(kQuickStalls);
  TestHttpServer server([](const ReceivedRequest& r) {
    const std::string& t = r.target;
    if (t == "/silent") return ScriptedReply{.never_answer = true};
    if (t == "/head-bytes") return ScriptedReply{.body = "x", .head_piece_delay = 100ms};
    // More than 64 KiB of head at 2 KiB per 100 ms takes over 3 s. Bytes keep coming in without a
    // gap as long as the window, yet the head isn't complete in time.
    if (t == "/head-pieces") {
      return ScriptedReply{.headers = {{"X-Pad", std::string(64 << 10, 'p')}},
                           .body = "x",
                           .head_piece_delay = 100ms,
                           .head_piece_size = 2 << 10};
    }
    // The gaps of 400 ms are shorter than the window, but three of them make 1200 ms. This times
    // out only if an interim answer does not start the window anew.
    if (t == "/slow-interim") {
      return ScriptedReply{
          .body = "x", .interim_answers = 3, .interim_padding = 2 << 10, .interim_delay = 400ms};
    }
    // At 20 ms apart about 30 answers fit into the window. The expected reason is a refusal and
    // not a timeout, so the client must give up on them before the window ends.
    if (t == "/endless-interim") {
      return ScriptedReply{
          .body = "x", .interim_answers = 1000, .interim_padding = 2 << 10, .interim_delay = 20ms};
    }
    if (t == "/body-bytes") {
      return ScriptedReply{.pattern_body = 1u << 20, .piece_size = 1, .piece_delay = 100ms};
    }
    // 2 KiB per 100 ms gives about 12 KiB a window, below the 38 KiB that the floor rate asks for.
    if (t == "/body-trickle") {  // 20 KiB/s, well above 1 KiB a window
      return ScriptedReply{.pattern_body = 256u << 10, .piece_size = 2 << 10, .piece_delay = 100ms};
    }
    // The last 100 bytes announced, trickled: the floor is what is left, not the floor rate.
    return ScriptedReply{.pattern_body = 100, .piece_size = 10, .piece_delay = 100ms};
  });
  // The path /short-body matches no branch above and gets the handler's last reply: 100 bytes at
  // 10 per 100 ms, of which about 60 arrive within a window.
  const struct {
    const char* path;
    const char* reason;
  } rows[] = {
      {"/silent", "timed out"},
      {"/head-bytes", "timed out"},
      {"/head-pieces", "timed out"},
      {"/slow-interim", "timed out"},
      {"/endless-interim", "request failed"},
      {"/body-bytes", "timed out"},
      {"/body-trickle", "timed out"},
      {"/short-body", "timed out"},
  };
  for (const auto& row : rows) {
    const auto started = std::chrono::steady_clock::now();
    auto response = fetch(get(server.url(row.path)));
    ASSERT_FALSE(response) << row.path;
    EXPECT_EQ(response.error().to_string(), unavailable(row.reason)) << row.path;
    // Without the stall rules some of these would run far longer: /body-trickle needs 128 pieces,
    // about 12.8 s, and /endless-interim about 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << row.path;
  }
}

// Time spent waiting on the caller (a consumer that holds the body back, a request body that
// comes slowly) is no stall, and a few quick interim answers are no fault.
TEST_F(HttpClientTest, WaitingOnTheCallerIsNoStall) {
  use_options(kQuickStalls);
  TestHttpServer server([](const ReceivedRequest& r) {
    // Echoes the upload, so the response shows that the slowly produced body arrived whole.
    if (r.target == "/upload") return ScriptedReply{.status = 201, .body = r.body};
    if (r.target == "/interim") {
      return ScriptedReply{.body = "after a while", .interim_answers = 3, .interim_delay = 50ms};
    }
    return ScriptedReply{.pattern_body = 8u << 20, .piece_size = 256 << 10};
  });
  // The consumer pauses for longer than the stall window: the paused connection is not stalled.
  auto total = test::run([](HttpClient& client, std::string url) -> awaitable<Result<std::size_t>> {
    auto response = co_await client.send(get(url));
    if (!response) co_return std::unexpected(response.error());
    // More than two windows pass between the head and the first read, and the body must still
    // arrive complete afterwards.
    co_await sleep_for(1500ms);
    auto body = co_await bytes_from_stream(std::move(response->body), 16u << 20);
    if (!body) co_return std::unexpected(body.error());
    co_return body->size();
  }(*client_, server.url("/big")));
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(*total, 8u << 20);

  // The request body takes twice a window to come: the exchange waits on us, not on the server.
  ByteStream slow(std::make_unique<PausingSource>(std::vector<std::string>{"sl", "ow"}, 700ms));
  // Two pauses of 700 ms come to 1400 ms, more than two windows of 600 ms. The declared length of
  // 4 matches "sl" plus "ow", so the length check has no reason to fail.
  auto uploaded =
      fetch({"PUT", server.url("/upload"), {}, RequestBody::from_stream(std::move(slow), 4)});
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(test::text_of(uploaded->second), "slow");

  // Three interim answers take about 150 ms, well within one window, so the final answer is
  // delivered as usual.
  auto interim = fetch(get(server.url("/interim")));
  ASSERT_TRUE(interim) << interim.error();
  EXPECT_EQ(test::text_of(interim->second), "after a while");
}

// libcurl would inflate a compressed transfer coding by itself, past every bound of ours.
TEST_F(HttpClientTest, TransferCodingsOtherThanChunkedAreRefused) {
  TestHttpServer server([](const ReceivedRequest& r) {
    // The coding is refused from the header, without a compressed body: the expected error comes
    // from send, before any body is read. The second path shows that adding chunked does not make
    // gzip acceptable.
    if (r.target == "/gzip") return ScriptedReply{.headers = {{"Transfer-Encoding", "gzip"}}};
    if (r.target == "/gzip-chunked") {
      return ScriptedReply{.headers = {{"Transfer-Encoding", "gzip"}}, .chunked = true};
    }
    return ScriptedReply{.body = "plain", .chunked = true};
  });
  for (const char* path : {"/gzip", "/gzip-chunked"}) {
    auto response = send(get(server.url(path)));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().to_string(), unavailable("failed to decode response")) << path;
  }
  // Plain chunked coding has to keep working, so the refusal cannot cover the Transfer-Encoding
  // header as such.
  auto chunked = fetch(get(server.url("/chunked")));
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(test::text_of(chunked->second), "plain");
}

// A CR, LF or NUL would put another header line on the wire: nothing is sent.
TEST_F(HttpClientTest, HeadersThatWouldBreakTheirLineAreRefused) {
  TestHttpServer server([](const ReceivedRequest&) { return ScriptedReply{}; });
  // The entry with the NUL passes its length explicitly, since a string built from the literal
  // alone would end at "a" and test nothing. The last entry puts the line break into the name
  // instead of the value.
  const std::vector<HttpHeader> fields = {
      {"X-Note", "a\r\nX-Injected: 1"},
      {"X-Note", "a\nb"},
      {"X-Note", std::string("a\0b", 3)},
      {"X-Bad\r\nX-Injected", "1"},
  };
  for (const HttpHeader& field : fields) {
    HttpRequest request = get(server.url("/"));
    request.headers.add(field.name, field.value);
    auto response = send(std::move(request));
    ASSERT_FALSE(response) << field.value;
    EXPECT_EQ(response.error().to_string(), unavailable("request failed"));
  }
  // The error alone would not show that the request stayed off the wire; the empty list at the
  // server does.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ManyRequestsAtOnce) {
  TestHttpServer server([](const ReceivedRequest& r) {
    // The delay keeps heads pending long enough for requests to overlap, and the echoed path ties
    // an answer to its request.
    return ScriptedReply{.body = "answer " + r.target, .head_delay = 50ms};
  });
  std::vector<std::future<Result<std::string>>> futures;
  for (int i = 0; i < 12; ++i) {
    // The URL is a by-value parameter because the temporary string ends with this statement while
    // the coroutine is still running. The client is taken by reference and outlives the futures
    // that are waited for below.
    futures.push_back(
        runtime_.spawn([](HttpClient& client, std::string url) -> awaitable<Result<std::string>> {
          auto response = co_await client.send(get(url));
          if (!response) co_return std::unexpected(response.error());
          auto body = co_await bytes_from_stream(std::move(response->body), 1024);
          if (!body) co_return std::unexpected(body.error());
          co_return test::text_of(*body);
        }(*client_, server.url("/" + std::to_string(i)))));
  }
  for (int i = 0; i < 12; ++i) {
    auto got = futures[i].get();
    ASSERT_TRUE(got) << got.error();
    // Request 7 has to get "answer /7": concurrent transfers must not swap their bodies.
    EXPECT_EQ(*got, "answer /" + std::to_string(i));
  }
}

// The result goes to the caller's variable, since a detached coroutine has nobody to return it to.
// Both the client and that variable must outlive the coroutine.
awaitable<void> send_into(HttpClient& client, HttpRequest request,
                          std::optional<Result<HttpResponse>>& out) {
  out = co_await client.send(std::move(request));
}

// A body dropped just before its event loop goes away: the abandonment it queues on the loop is
// destroyed without running. The transfer, which curl still had in hand, must be freed all the
// same; the leak checker fails this test otherwise.
TEST(HttpClientShutdown, ABodyDroppedAsTheEventLoopEndsLeavesNothingBehind) {
  TestHttpServer server([](const ReceivedRequest&) {
    return ScriptedReply{.pattern_body = 4u << 20, .piece_size = 16 << 10, .piece_delay = 50ms};
  });
  // The test drives this loop itself on its own thread, without the fixture's runtime, so it
  // decides exactly which queued work still runs.
  auto io = std::make_unique<boost::asio::io_context>();
  auto client = std::make_unique<HttpClient>(io->get_executor(),
                                             HttpClientOptions{.allow_localhost_http_dev = true});
  std::optional<Result<HttpResponse>> response;
  boost::asio::co_spawn(*io, send_into(*client, get(server.url("/body")), response),
                        boost::asio::detached);
  // Running one handler at a time stops the loop as soon as the response is there. A count of 0
  // means that the loop has no work left, which ends the wait instead of spinning; the assertion
  // below then fails.
  while (!response && io->run_one() > 0) {
  }
  // The body needs 256 pieces at 50 ms apart, about 12.8 s, so the transfer is still under way at
  // this point.
  ASSERT_TRUE(response && *response);
  response.reset();  // queues the transfer's abandonment on the loop
  // The client goes before the loop whose executor it was given. No handler runs between the drop
  // above and the end of the loop, so the queued work is still waiting when the loop is destroyed.
  client.reset();
  io.reset();  // which never runs it
}

}  // namespace
}  // namespace tamblorix::provider_api::http
