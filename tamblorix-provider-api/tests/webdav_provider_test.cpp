#include "tamblorix/provider_api/webdav_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <type_traits>

#include "provider_contract.hpp"
#include "provider_edge_cases.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "test_http_server.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

// A configuration holds a credential, so it moves and is never copied.
static_assert(!std::is_copy_constructible_v<WebdavConfig> &&
              std::is_move_constructible_v<WebdavConfig>);

WebdavConfig config_for(std::string base_url, std::string username, std::string password,
                        std::string root_path) {
  return WebdavConfig{.base_url = boost::urls::url(base_url),
                      .username = std::move(username),
                      .password = base::SecretBytes::copy_of(base::as_bytes(password)),
                      .root_path = std::move(root_path),
                      .allow_localhost_http_dev = true};
}

// One real server of the kind for the whole test program, started on first use; every test gets
// a fresh root collection on it.
template <test::DavServerKind Kind>
struct DavTraits : test::ContractTraitsDefaults {
  // Apache checks If-None-Match and then writes, so two concurrent create-only PUTs can both
  // pass the check; lighttpd decides the race; nginx and rclone ignore If-None-Match.
  static constexpr bool kAtomicIfAbsent = Kind == test::DavServerKind::kLighttpd;
  static constexpr bool kRefusesCreateOnlyOverwrite =
      Kind == test::DavServerKind::kApache || Kind == test::DavServerKind::kLighttpd;
  static constexpr std::size_t kStressTasks = 100;
  // lighttpd writes through a temporary file whose name is longer than the object's.
  static constexpr std::size_t kLongestName = Kind == test::DavServerKind::kLighttpd ? 200 : 255;

  static test::DavServer* server() {
    static const auto started = test::DavServer::start(Kind);
    if (!started) {
      ADD_FAILURE() << started.error();
      return nullptr;
    }
    return started->get();
  }

  DavTraits() {
    static std::atomic<int> counter{0};
    root = "contract-" + std::to_string(++counter);
    if (test::DavServer* dav = server()) {
      auto made = dav->request("MKCOL", "/dav/" + root + "/");
      if (!made || made->status != 201) ADD_FAILURE() << "cannot make the root collection";
    }
  }
  ~DavTraits() {
    if (test::DavServer* dav = server()) (void)dav->request("DELETE", "/dav/" + root + "/");
  }

  ProviderHandle provider() {
    test::DavServer* dav = server();
    const std::string base = dav ? dav->base_url() : "http://127.0.0.1:1/dav/";
    return make_provider(
        config_for(base, dav ? dav->username() : "", dav ? dav->password() : "", root),
        client_runtime.executor());
  }
  // As another client would: through the server.
  void remove_folder(const std::string& path) {
    test::DavServer* dav = server();
    ASSERT_NE(dav, nullptr);
    auto removed = dav->request("DELETE", "/dav/" + root + "/" + path + "/");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_TRUE(removed->status >= 200 && removed->status < 300) << removed->status;
  }
  ProviderHandle unreachable() {
    const std::string base =
        "http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port()) + "/dav/";
    return make_provider(config_for(base, "u", "p", root), client_runtime.executor());
  }

  std::string root;
  base::runtime::Runtime client_runtime{2, 1};
};

using ApacheTraits = DavTraits<test::DavServerKind::kApache>;
using LighttpdTraits = DavTraits<test::DavServerKind::kLighttpd>;
using NginxTraits = DavTraits<test::DavServerKind::kNginx>;
using RcloneTraits = DavTraits<test::DavServerKind::kRclone>;

}  // namespace
}  // namespace tamblorix::provider_api::webdav

namespace tamblorix::provider_api::test {
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavApache, ProviderContract, webdav::ApacheTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavLighttpd, ProviderContract, webdav::LighttpdTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavNginx, ProviderContract, webdav::NginxTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavRclone, ProviderContract, webdav::RcloneTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavApache, ProviderEdgeCases, webdav::ApacheTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavLighttpd, ProviderEdgeCases, webdav::LighttpdTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavNginx, ProviderEdgeCases, webdav::NginxTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(WebdavRclone, ProviderEdgeCases, webdav::RcloneTraits);
}  // namespace tamblorix::provider_api::test

// What the real servers do not play on demand: a refused PUT for a missing parent, failing
// answers, servers without HEAD, COPY or ranges, and dropped connections.
namespace tamblorix::provider_api::webdav {
namespace {

using test::bytes_of;
using test::ReceivedRequest;
using test::reply;
using test::run;
using test::ScriptedReply;
using test::TestHttpServer;

std::vector<std::string> methods_of(const TestHttpServer& server) {
  std::vector<std::string> methods;
  for (const ReceivedRequest& request : server.requests()) {
    methods.push_back(request.method + " " + request.target);
  }
  return methods;
}

class WebdavScripted : public ::testing::Test {
 protected:
  ProviderHandle provider_for(const TestHttpServer& server) {
    return make_provider(config_for(server.url("/dav/"), "user", "pw", "v"), runtime_.executor());
  }

  Result<PutResult> put(StorageProvider& provider, std::string key, std::string_view body,
                        PutOptions options = {}) {
    return run(provider.put_object(std::move(key), stream_from_bytes(bytes_of(body)), body.size(),
                                   options));
  }

  base::runtime::Runtime runtime_{2, 1};
};

TEST_F(WebdavScripted, PutsSendCredentialsLengthAndMakeMissingCollections) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(201); });
  auto provider = provider_for(server);
  ASSERT_TRUE(put(*provider, "a/b/c", "hello").has_value());
  // The collections are remembered: a second put sends no MKCOL.
  ASSERT_TRUE(put(*provider, "a/b/d", "world").has_value());
  const auto requests = server.requests();
  EXPECT_EQ(methods_of(server), (std::vector<std::string>{"MKCOL /dav/v/a/", "MKCOL /dav/v/a/b/",
                                                          "PUT /dav/v/a/b/c", "PUT /dav/v/a/b/d"}));
  const ReceivedRequest& first_put = requests[2];
  EXPECT_EQ(first_put.header("authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(first_put.header("content-length"), "5");
  EXPECT_FALSE(first_put.chunked);
  EXPECT_EQ(first_put.body, "hello");
}

TEST_F(WebdavScripted, MissingParentOnPutIsARetryableFailureAndRemakesTheCollections) {
  // Servers tell of a missing parent collection with 409 (Apache, lighttpd), 404 (rclone) or
  // 500 (nginx).
  for (const unsigned status : {409u, 404u, 500u}) {
    std::atomic<int> puts{0};
    TestHttpServer server([&](const ReceivedRequest& request) {
      if (request.method == "PUT" && puts++ == 0) return reply(status);
      return reply(201);
    });
    auto provider = provider_for(server);
    auto first = put(*provider, "a/x", "bytes");
    ASSERT_FALSE(first.has_value()) << status;
    // Not a final Conflict (which reads as "key taken"): the caller retries the whole put.
    EXPECT_EQ(first.error(),
              ProviderError::unavailable(
                  "webdav parent collection was missing; recreated, retry the upload"))
        << status;
    ASSERT_TRUE(put(*provider, "a/x", "bytes").has_value()) << status;
    EXPECT_EQ(methods_of(server), (std::vector<std::string>{"MKCOL /dav/v/a/", "PUT /dav/v/a/x",
                                                            "MKCOL /dav/v/a/", "PUT /dav/v/a/x"}))
        << status;
  }
}

TEST_F(WebdavScripted, RefusalWithEveryCollectionInPlaceIsFinal) {
  // A server that answers 409 for a name it will not store, its collections all there: telling
  // the caller to retry would make it retry for ever.
  TestHttpServer server([](const ReceivedRequest& request) {
    if (request.method == "PUT") return reply(409);
    if (request.method == "MKCOL") return reply(405);
    return reply(201);
  });
  auto provider = provider_for(server);
  auto result = put(*provider, "a/refused", "bytes");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProviderError::conflict("webdav 409 Conflict response from 127.0.0.1"));
}

TEST_F(WebdavScripted, LockedResourceOnACreateOnlyPutLooksAgain) {
  for (const bool exists_after : {true, false}) {
    std::atomic<int> heads{0};
    TestHttpServer server([&](const ReceivedRequest& request) {
      if (request.method == "HEAD") return reply(heads++ == 0 || !exists_after ? 404 : 200);
      if (request.method == "PUT") return reply(423);
      return reply(201);
    });
    auto provider = provider_for(server);
    auto result = put(*provider, "k", "bytes", PutOptions{.if_absent = true});
    ASSERT_FALSE(result.has_value());
    // Another writer held the resource: it won when the object is there now, else come back.
    EXPECT_EQ(result.error(),
              exists_after ? ProviderError::conflict("object already exists")
                           : ProviderError::unavailable("webdav 423 Locked response from 127.0.0.1"));
  }
}

TEST_F(WebdavScripted, CopyMakesTheDestinationsCollectionsFirst) {
  std::atomic<int> mkcols{0};
  TestHttpServer server([&](const ReceivedRequest& request) {
    if (request.method == "MKCOL") ++mkcols;
    // As nginx does: a COPY into a missing collection is a server error, not a 409.
    if (request.method == "COPY") return reply(mkcols == 2 ? 201 : 500);
    return reply(201);
  });
  auto provider = provider_for(server);
  auto copied = run(provider->copy_object("src", "d/e/f"));
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(methods_of(server), (std::vector<std::string>{"MKCOL /dav/v/d/", "MKCOL /dav/v/d/e/",
                                                          "COPY /dav/v/src"}));
}

TEST_F(WebdavScripted, MultipartCompletionDeclaresItsLengthAndKeepsThePartsUntilStored) {
  for (const bool store_loses_bytes : {false, true}) {
    std::mutex mutex;
    std::map<std::string, std::string> stored;
    TestHttpServer server([&](const ReceivedRequest& request) {
      const std::lock_guard lock(mutex);
      const std::string& path = request.target;
      if (request.method == "PUT") {
        // A store that answers 201 and keeps nothing of the assembled object.
        const bool whole = path == "/dav/v/obj";
        stored[path] = whole && store_loses_bytes ? "" : request.body;
        return reply(201);
      }
      const auto found = stored.find(path);
      if (request.method == "DELETE") {
        if (found == stored.end()) return reply(404);
        stored.erase(found);
        return reply(204);
      }
      if (request.method == "HEAD" || request.method == "GET") {
        return found == stored.end() ? reply(404) : reply(200, found->second);
      }
      return reply(201);
    });
    auto provider = provider_for(server);
    auto upload = run(provider->begin_multipart_upload("obj"));
    ASSERT_TRUE(upload.has_value()) << upload.error();
    std::vector<UploadedPart> parts;
    for (auto [number, text] : {std::pair{1u, "hello"}, std::pair{2u, "world"}}) {
      auto part = run(provider->upload_part(*upload, number, test::shared_of(text)));
      ASSERT_TRUE(part.has_value()) << part.error();
      parts.push_back(*part);
    }
    auto done = run(provider->complete_multipart_upload(*upload, parts));
    const auto requests = server.requests();
    const auto final_put = std::ranges::find_if(
        requests, [](const ReceivedRequest& r) { return r.method == "PUT" && r.target == "/dav/v/obj"; });
    ASSERT_NE(final_put, requests.end());
    EXPECT_EQ(final_put->header("content-length"), "10");
    EXPECT_FALSE(final_put->chunked);
    const std::lock_guard lock(mutex);
    if (!store_loses_bytes) {
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_EQ(done->size, 10u);
      EXPECT_EQ(stored, (std::map<std::string, std::string>{{"/dav/v/obj", "helloworld"}}));
      continue;
    }
    // The object that lost its bytes is removed; the parts, the only copy left, stay.
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), ProviderError::internal(
                                "webdav server stored 0 of the 10 bytes of the assembled parts"));
    EXPECT_FALSE(stored.contains("/dav/v/obj"));
    EXPECT_EQ(stored.size(), 2u);
  }
}

TEST_F(WebdavScripted, RangeAnswerMustBeTheRangeAskedFor) {
  std::string content_range;
  TestHttpServer server([&](const ReceivedRequest&) {
    return reply(206, "23", {{"Content-Range", content_range}});
  });
  auto provider = provider_for(server);
  content_range = "bytes 0-1/10";
  EXPECT_EQ(run(test::read_range(provider, "k", 2, 4)).error(),
            ProviderError::unsupported("range reads"));
  content_range = "bytes 2-3/10";
  auto right = run(test::read_range(provider, "k", 2, 4));
  ASSERT_TRUE(right.has_value()) << right.error();
  EXPECT_EQ(test::text_of(*right), "23");
}

TEST_F(WebdavScripted, RefusedMkcolCountsOnlyWhenTheCollectionExists) {
  for (const bool exists : {true, false}) {
    const std::string multistatus =
        std::string(R"(<?xml version="1.0"?><multistatus xmlns="DAV:"><response>)") +
        "<href>/dav/v/a/</href><propstat><prop><resourcetype>" + (exists ? "<collection/>" : "") +
        "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>" +
        "</multistatus>";
    TestHttpServer server([&](const ReceivedRequest& request) {
      if (request.method == "MKCOL") return reply(403);
      if (request.method == "PROPFIND") return reply(exists ? 207 : 404, multistatus);
      return reply(201);
    });
    auto provider = provider_for(server);
    auto result = put(*provider, "a/x", "bytes");
    if (exists) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), ProviderError::permission_denied());
    }
  }
}

TEST_F(WebdavScripted, ServerErrorsMapToTheirKinds) {
  const struct {
    unsigned status;
    ProviderError expected;
  } cases[] = {
      {401, ProviderError::authentication_failed()},
      {403, ProviderError::permission_denied()},
      {507, ProviderError::quota_exceeded()},
      {503, ProviderError::internal("webdav server error 503 Service Unavailable from 127.0.0.1")},
      {412, ProviderError::conflict("object already exists")},
      {423, ProviderError::unavailable("webdav 423 Locked response from 127.0.0.1")},
  };
  for (const auto& c : cases) {
    TestHttpServer server([&](const ReceivedRequest& request) {
      return request.method == "PUT" ? reply(c.status) : reply(201);
    });
    auto provider = provider_for(server);
    auto result = put(*provider, "k", "bytes");
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status;
  }
}

TEST_F(WebdavScripted, ReadBackTransportFailureLeavesTheObject) {
  TestHttpServer server([](const ReceivedRequest& request) {
    if (request.method == "GET") {
      ScriptedReply dropped = reply(200);
      dropped.reset_without_answer = true;
      return dropped;
    }
    return reply(201);
  });
  auto provider = provider_for(server);
  PutOptions options{.if_absent = false, .expected_hash = test::blake3_of(bytes_of("bytes"))};
  auto result = put(*provider, "k", "bytes", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ProviderErrorKind::kProviderUnavailable);
  // The stored bytes were never proven wrong, so nothing removes them.
  for (const std::string& request : methods_of(server)) {
    EXPECT_FALSE(request.starts_with("DELETE")) << request;
  }
}

TEST_F(WebdavScripted, ABodyCutShortFailsTheStreamNotTheRead) {
  TestHttpServer server([](const ReceivedRequest&) {
    ScriptedReply cut = reply(200, std::string(100, 'x'));
    cut.piece_size = 10;
    cut.reset_after = 30;
    return cut;
  });
  auto provider = provider_for(server);
  auto stream = run(provider->get_object("k"));
  ASSERT_TRUE(stream.has_value()) << stream.error();
  auto bytes = run(bytes_from_stream(std::move(*stream), 1 << 20));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind(), ProviderErrorKind::kProviderUnavailable);
}

TEST_F(WebdavScripted, ReadBackMismatchRemovesTheObject) {
  TestHttpServer server([](const ReceivedRequest& request) {
    if (request.method == "GET") return reply(200, "bytez");
    return reply(request.method == "DELETE" ? 204 : 201);
  });
  auto provider = provider_for(server);
  PutOptions options{.if_absent = false, .expected_hash = test::blake3_of(bytes_of("bytes"))};
  auto result = put(*provider, "k", "bytes", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProviderError::integrity_mismatch(
                                "ciphertext hash mismatch on read-back verification"));
  EXPECT_EQ(methods_of(server),
            (std::vector<std::string>{"PUT /dav/v/k", "GET /dav/v/k", "DELETE /dav/v/k"}));
}

TEST_F(WebdavScripted, FallsBackWhereTheServerLacksAFeature) {
  const std::string multistatus =
      R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response>)"
      R"(<d:href>/dav/v/src</d:href><d:propstat><d:prop><d:getcontentlength>6)"
      R"(</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>)"
      R"(</d:response></d:multistatus>)";
  TestHttpServer server([&](const ReceivedRequest& request) {
    if (request.method == "HEAD" || request.method == "COPY") {
      return reply(request.method == "HEAD" ? 405 : 501);
    }
    if (request.method == "PROPFIND") return reply(207, multistatus);
    if (request.method == "GET") return reply(200, "source");  // also ignores ranges
    return reply(201);
  });
  auto provider = provider_for(server);

  auto meta = run(provider->head_object("src"));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(*meta, (ObjectMeta{.key = "src", .etag = std::nullopt, .size = 6}));

  ASSERT_TRUE(run(provider->copy_object("src", "dst")).has_value());
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().method + " " + requests.back().target, "PUT /dav/v/dst");
  EXPECT_EQ(requests.back().body, "source");
  EXPECT_EQ(requests.back().header("content-length"), "6");

  auto ranged = run(provider->get_object_range("src", 1, 3));
  ASSERT_FALSE(ranged.has_value());
  EXPECT_EQ(ranged.error(), ProviderError::unsupported("range reads"));
}

TEST_F(WebdavScripted, PartsCarryContentMd5) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(201); });
  auto provider = provider_for(server);
  const MultipartUpload upload{.upload_id = "U", .key = "k"};
  auto part = run(provider->upload_part(upload, 12, test::shared_of("hello")));
  ASSERT_TRUE(part.has_value()) << part.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/dav/v/k.txpart-U-12");
  EXPECT_EQ(requests[0].header("content-md5"), "XUFAKrxLKna5cZ2REBfFkg==");
}

TEST(WebdavConfiguration, ChecksTheLocationWithoutSendingAnything) {
  base::runtime::Runtime runtime{1, 1};
  const struct {
    std::string url;
    bool allow_http;
    std::string root;
    std::optional<ProviderError> expected;
  } cases[] = {
      {"https://dav.example/", false, "/", std::nullopt},
      {"http://127.0.0.1:8080/dav", true, "vault", std::nullopt},
      {"mailto:someone@example.com", false, "/",
       ProviderError::internal("webdav base_url must be a hierarchical URL")},
      {"http://127.0.0.1/", false, "/",
       ProviderError::network_denied("webdav endpoint must use https, or http to a loopback "
                                     "host with allow_localhost_http_dev enabled")},
      {"http://dav.example/", true, "/",
       ProviderError::network_denied("webdav endpoint must use https, or http to a loopback "
                                     "host with allow_localhost_http_dev enabled")},
      {"ftp://dav.example/", false, "/",
       ProviderError::network_denied("webdav endpoint must use http or https")},
      {"https://dav.example/", false, "a/../b",
       ProviderError::internal("webdav root_path must not contain '..' segments")},
  };
  for (const auto& c : cases) {
    WebdavConfig config{.base_url = boost::urls::url(c.url),
                        .username = "u",
                        .password = base::SecretBytes::copy_of(base::as_bytes("p")),
                        .root_path = c.root,
                        .allow_localhost_http_dev = c.allow_http};
    const ProviderHandle provider = make_provider(std::move(config), runtime.executor());
    const auto checked = provider->validate_configuration();
    if (c.expected) {
      ASSERT_FALSE(checked.has_value()) << c.url;
      EXPECT_EQ(checked.error(), *c.expected) << c.url;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
    }
  }
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
