/*
 * Tests the WebDAV provider from two sides. DavTraits starts an actual server of each kind and
 * hands providers for it to the shared contract and edge-case suites, which are instantiated once
 * per kind. The WebdavScripted tests instead run the provider against an in-process HTTP server
 * whose handler chooses each answer, then compare both the provider's result and the requests the
 * server received, often as an exact sequence. DavStore serves as such a handler where a test
 * needs stored bytes as well as answers.
 */
#include "tamblorix/provider_api/webdav_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

#include "create_only_probe.hpp"
#include "create_only_store.hpp"
#include "provider_contract.hpp"
#include "provider_edge_cases.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "tamblorix/provider_api/testing/webdav_servers.hpp"
#include "test_http_server.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

// A configuration holds a credential, so it moves and is never copied.
static_assert(!std::is_copy_constructible_v<WebdavConfig> &&
              std::is_move_constructible_v<WebdavConfig>);

// The scripted and local servers are reached over plain http on the loopback address, which the
// provider refuses unless allow_localhost_http_dev is set. The password is copied into
// SecretBytes, so the caller's string need not outlive the call.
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
  // Apache checks If-None-Match and then writes, so concurrent create-only PUTs can all pass the
  // check (although it refuses one made after the first has finished); lighttpd decides the
  // race; nginx and rclone ignore If-None-Match.
  static constexpr bool kAtomicIfAbsent = Kind == test::DavServerKind::kLighttpd;
  static constexpr std::size_t kStressTasks = 100;
  // lighttpd writes through a temporary file whose name is longer than the object's.
  static constexpr std::size_t kLongestName = Kind == test::DavServerKind::kLighttpd ? 200 : 255;

  static test::DavServer* server() {
    // A static in a member of a class template exists once per Kind, so each kind has its own
    // server and the first caller starts it. A failed start is kept too: it is not tried again,
    // and every later call reports the failure and returns null. The static owns the server, so
    // callers must not delete the pointer.
    static const auto started = test::DavServer::start(Kind);
    if (!started) {
      ADD_FAILURE() << started.error();
      return nullptr;
    }
    return started->get();
  }

  // Makes the test's own root collection directly on the server, since the provider is given a
  // root that exists. The counter is also separate per Kind, so contract-1 can appear on several
  // servers without a clash. ADD_FAILURE is used because a constructor cannot contain GoogleTest's
  // fatal assertions.
  DavTraits() {
    static std::atomic<int> counter{0};
    root = "contract-" + std::to_string(++counter);
    if (test::DavServer* dav = server()) {
      auto made = dav->request("MKCOL", "/dav/" + root + "/");
      if (!made || made->status != 201) ADD_FAILURE() << "cannot make the root collection";
    }
  }
  ~DavTraits() {
    // Deleting the collection takes everything below it along. The outcome is dropped, so a failed
    // cleanup does not turn a passed test into a failed one.
    if (test::DavServer* dav = server()) (void)dav->request("DELETE", "/dav/" + root + "/");
  }

  ProviderHandle provider() {
    test::DavServer* dav = server();
    // Without a server the provider still gets a well-formed address, so a test goes on to
    // ordinary request errors beside the start failure already recorded, instead of dereferencing
    // null.
    const std::string base = dav ? dav->base_url() : "http://127.0.0.1:1/dav/";
    return make_provider(
        config_for(base, dav ? dav->username() : "", dav ? dav->password() : "", root),
        client_runtime.executor());
  }
  // As another client would: through the server.
  void remove_folder(const std::string& path) {
    // The provider is not told, so whatever it remembers about this collection becomes stale,
    // which is the situation the caller wants to create. The trailing slash addresses the folder
    // as a collection.
    test::DavServer* dav = server();
    ASSERT_NE(dav, nullptr);
    auto removed = dav->request("DELETE", "/dav/" + root + "/" + path + "/");
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_TRUE(removed->status >= 200 && removed->status < 300) << removed->status;
  }
  ProviderHandle unreachable() {
    // Nothing listens on the port, so requests fail at the connection, before any HTTP status
    // could be mapped. The credentials are therefore arbitrary.
    const std::string base =
        "http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port()) + "/dav/";
    return make_provider(config_for(base, "u", "p", root), client_runtime.executor());
  }

  // Set once by the constructor and then used both as the provider's root_path and in the direct
  // requests, so that the two sides see the same resources.
  std::string root;
  // Runs the providers returned above, which hold its executor; they have to be used while this
  // object lives.
  test::DrainingRuntime client_runtime{2, 1};
};

using ApacheTraits = DavTraits<test::DavServerKind::kApache>;
using LighttpdTraits = DavTraits<test::DavServerKind::kLighttpd>;
using NginxTraits = DavTraits<test::DavServerKind::kNginx>;
using RcloneTraits = DavTraits<test::DavServerKind::kRclone>;

}  // namespace
}  // namespace tamblorix::provider_api::webdav

namespace tamblorix::provider_api::test {
// The instantiation macros look up names that the suites define in their own namespace, which is
// why these lines stand in test and not in webdav. The first argument prefixes the test names and
// has to differ between instantiations of one suite.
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

// Gives one string such as "PUT /dav/v/k" per request, in the order the server lists them.
// Comparing the whole vector also catches a request too many, which checks on single requests
// would miss.
std::vector<std::string> methods_of(const TestHttpServer& server) {
  std::vector<std::string> methods;
  for (const ReceivedRequest& request : server.requests()) {
    methods.push_back(request.method + " " + request.target);
  }
  return methods;
}

// A WebDAV store in the in-process server: resources by request path, with the habits of servers
// users run switched on one by one.
struct DavStore {
  bool head_reports_zero = false;     // every HEAD answers Content-Length: 0 (as PyWebDAV does)
  bool drops_chunked_bodies = false;  // a body of unknown length is answered 201, 0 bytes kept
  std::string loses_writes_to;        // a PUT of this path is answered 201, 0 bytes kept
  std::optional<ScriptedReply> copy_answer;  // COPY answers this and copies nothing

  // Guards files, which server-side handlers change while a test may read them. The switches above
  // have no such need as long as they are set before the server starts.
  std::mutex mutex;
  // Keys are request paths with the base and root included, so the object k of these tests is
  // /dav/v/k.
  std::map<std::string, std::string> files;

  ScriptedReply answer(const ReceivedRequest& request) {
    // Held for the whole answer, so each request takes effect as one step. A test that holds the
    // mutex during a provider call would block the server's answer.
    const std::lock_guard lock(mutex);
    const std::string& path = request.target;
    // Collections are not recorded: a PUT succeeds without its parent, so this store cannot play a
    // missing collection.
    if (request.method == "MKCOL") return reply(201);
    if (request.method == "PUT") {
      // A lost body leaves an empty resource rather than none, so later HEAD and GET requests
      // answer 200 with 0 bytes and not 404. That is what makes the loss hard to notice from
      // statuses alone.
      const bool lost = path == loses_writes_to || (drops_chunked_bodies && request.chunked);
      files[path] = lost ? "" : request.body;
      return reply(201);
    }
    if (request.method == "COPY") {
      // Comes before the source is looked up and leaves files alone, so a scripted 201 claims a
      // copy that never happened.
      if (copy_answer) return *copy_answer;
      const std::string destination = request.header("destination").value_or("");
      const auto found = files.find(path);
      if (found == files.end()) return reply(404);
      files[destination.substr(destination.find("/dav/"))] = found->second;
      return reply(201);
    }
    const auto found = files.find(path);
    if (found == files.end()) return reply(404);
    if (request.method == "DELETE") {
      files.erase(found);
      return reply(204);
    }
    // An empty reply body is how a HEAD comes to claim a length of 0; GET below still returns the
    // true bytes.
    if (request.method == "HEAD") return reply(200, head_reports_zero ? "" : found->second);
    if (request.method == "GET") return reply(200, found->second);
    return reply(405);
  }

  std::map<std::string, std::string> stored() {
    // Returns a copy made under the lock, so a test can examine it while the server goes on
    // running.
    const std::lock_guard lock(mutex);
    return files;
  }
};

// Gives each scripted test a provider whose root is v below /dav/, so the key a/x travels as
// /dav/v/a/x. The expected request paths and the Authorization header depend on the values in
// provider_for.
class WebdavScripted : public ::testing::Test {
 protected:
  ProviderHandle provider_for(const TestHttpServer& server) {
    return make_provider(config_for(server.url("/dav/"), "user", "pw", "v"), runtime_.executor());
  }

  Result<PutResult> put(StorageProvider& provider, std::string key, std::string_view body,
                        PutOptions options = {}) {
    // Passes the body's size, so these uploads carry a Content-Length. Tests of chunked uploads
    // call put_object directly with no size.
    return run(provider.put_object(std::move(key), stream_from_bytes(bytes_of(body)), body.size(),
                                   options));
  }

  test::DrainingRuntime runtime_{2, 1};
};

TEST_F(WebdavScripted, PutsSendCredentialsLengthAndMakeMissingCollections) {
  // Every request succeeds here, so the sequence shows what the provider sends when nothing goes
  // wrong. MKCOL makes one level at a time, hence a/ before a/b/, and the root v itself is not
  // made.
  TestHttpServer server([](const ReceivedRequest&) { return reply(201); });
  auto provider = provider_for(server);
  ASSERT_TRUE(put(*provider, "a/b/c", "hello").has_value());
  // The collections are remembered: a second put sends no MKCOL.
  ASSERT_TRUE(put(*provider, "a/b/d", "world").has_value());
  const auto requests = server.requests();
  EXPECT_EQ(methods_of(server), (std::vector<std::string>{"MKCOL /dav/v/a/", "MKCOL /dav/v/a/b/",
                                                          "PUT /dav/v/a/b/c", "PUT /dav/v/a/b/d"}));
  // Index 2 is the first PUT, after the two MKCOL requests checked above.
  const ReceivedRequest& first_put = requests[2];
  EXPECT_EQ(first_put.header("authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(first_put.header("content-length"), "5");
  EXPECT_FALSE(first_put.chunked);
  EXPECT_EQ(first_put.body, "hello");
}

TEST_F(WebdavScripted, MissingParentOnPutIsARetryableFailureAndRemakesTheCollections) {
  // Servers tell of a missing parent collection with 409 (Apache, lighttpd), 404 (rclone), 424
  // Failed Dependency or 500 (nginx).
  for (const unsigned status : {409u, 404u, 424u, 500u}) {
    std::atomic<int> puts{0};
    TestHttpServer server([&](const ReceivedRequest& request) {
      // Only the first PUT is refused. MKCOL always answers 201, meaning newly made, and that
      // tells the provider the collection really had been missing.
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
    // The repeated MKCOL belongs to the first, failed put; the second put finds the collections
    // remembered again and sends its PUT at once. Unlike copy_object, which repeats the COPY
    // itself, put_object leaves the retry to its caller.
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
    // For MKCOL, 405 means the path already exists. Nothing was missing, so the 409 cannot be
    // blamed on the collections and becomes a conflict, where a 201 here would give the retryable
    // error.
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
      // The first HEAD says the key is free, so the PUT is sent and meets 423. The second HEAD
      // decides: 200 when exists_after is true, otherwise 404 again.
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
  // The HEAD at the end is the provider looking for the destination before it reports success.
  EXPECT_EQ(methods_of(server), (std::vector<std::string>{"MKCOL /dav/v/d/", "MKCOL /dav/v/d/e/",
                                                          "COPY /dav/v/src", "HEAD /dav/v/d/e/f"}));
}

// A collection removed behind the provider's back: answers that may mean so (424, or 500 from
// nginx) make the remembered collections be made again, once; with nothing missing the refusal
// is final, never a loop.
TEST_F(WebdavScripted, CopyIntoAVanishedCollectionRemakesItOnce) {
  for (const unsigned status : {424u, 500u, 409u}) {
    std::atomic<bool> removed{false};
    std::atomic<int> copies{0};
    TestHttpServer server([&](const ReceivedRequest& request) {
      if (request.method == "MKCOL") {
        // The first copy finds copies at 0, so its MKCOL answers 201. After that, exchange lets
        // exactly one MKCOL succeed per removal, and a later one gets 405 because the collection
        // is back.
        return reply(removed.exchange(false) || copies == 0 ? 201 : 405);
      }
      // The counter goes 0, 1, 2: the first copy succeeds, the second copy's first COPY gets the
      // status under test, and its repetition succeeds. That makes the three COPY requests
      // expected below.
      if (request.method == "COPY") return reply(copies++ == 1 ? status : 201);
      return reply(200);
    });
    auto provider = provider_for(server);
    ASSERT_TRUE(run(provider->copy_object("src", "d/first")).has_value()) << status;
    removed = true;  // another client removes d/
    auto again = run(provider->copy_object("src", "d/second"));
    ASSERT_TRUE(again.has_value()) << status << ": " << again.error();
    EXPECT_EQ(copies.load(), 3) << status;
    const auto requests = methods_of(server);
    // The last four requests are the second copy alone. It starts with COPY and no MKCOL, because
    // d/ was still remembered from the first copy.
    EXPECT_EQ(std::vector<std::string>(requests.end() - 4, requests.end()),
              (std::vector<std::string>{"COPY /dav/v/src", "MKCOL /dav/v/d/", "COPY /dav/v/src",
                                        "HEAD /dav/v/d/second"}))
        << status;
  }
  // Every collection in place: the server's refusal stands after one look.
  TestHttpServer refusing(
      [](const ReceivedRequest& request) { return reply(request.method == "COPY" ? 500 : 405); });
  auto provider = provider_for(refusing);
  auto refused = run(provider->copy_object("src", "d/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ProviderError::internal(
                                 "webdav server error 500 Internal Server Error from 127.0.0.1"));
  // The second MKCOL is the one look: 405 shows that nothing was missing, so no second COPY
  // follows and the 500 is reported.
  EXPECT_EQ(methods_of(refusing),
            (std::vector<std::string>{"MKCOL /dav/v/d/", "COPY /dav/v/src", "MKCOL /dav/v/d/"}));
}

// A COPY answered 207 Multi-Status failed for the resources whose status says so, and any COPY
// counts only when its destination is there.
TEST_F(WebdavScripted, CopyIsDoneOnlyWhenTheDestinationIsThere) {
  const auto multistatus = [](std::string_view status) {
    return std::string(R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response>)") +
           "<d:href>/dav/v/dst</d:href><d:status>HTTP/1.1 " + std::string(status) +
           "</d:status></d:response></d:multistatus>";
  };
  // No copy_answer lets the store copy for real. In the 207 rows a failed inner status is mapped
  // like a direct answer with that status, and a body without statuses or one that cannot be
  // parsed proves nothing, so both give the same error. In the last two rows the answer claims
  // success, and only the missing destination exposes it.
  const struct {
    std::string name;
    std::optional<ScriptedReply> copy_answer;
    std::optional<ProviderError> expected;
  } rows[] = {
      {"copied", std::nullopt, std::nullopt},
      {"207 locked", reply(207, multistatus("423 Locked")),
       ProviderError::unavailable("webdav 423 Locked response from 127.0.0.1")},
      {"207 no space", reply(207, multistatus("507 Insufficient Storage")),
       ProviderError::quota_exceeded()},
      {"207 without statuses", reply(207, "<multistatus xmlns=\"DAV:\"/>"),
       ProviderError::internal(
           "webdav 207 answer to a copy does not say every resource was copied")},
      {"207 unreadable", reply(207, "not xml <"),
       ProviderError::internal(
           "webdav 207 answer to a copy does not say every resource was copied")},
      {"207 success, nothing there", reply(207, multistatus("201 Created")),
       ProviderError::internal("webdav server answered the copy but holds no destination")},
      {"201, nothing there", reply(201),
       ProviderError::internal("webdav server answered the copy but holds no destination")},
  };
  for (const auto& row : rows) {
    // Declared before the server, whose handler refers to it, so it is destroyed after the server.
    // Seeding files without the lock works because the server does not run yet.
    DavStore store;
    store.files["/dav/v/src"] = "source";
    store.copy_answer = row.copy_answer;
    TestHttpServer server([&store](const ReceivedRequest& r) { return store.answer(r); });
    auto provider = provider_for(server);
    auto copied = run(provider->copy_object("src", "dst"));
    if (!row.expected) {
      ASSERT_TRUE(copied.has_value()) << row.name << ": " << copied.error();
      EXPECT_EQ(store.stored().at("/dav/v/dst"), "source");
      continue;
    }
    ASSERT_FALSE(copied.has_value()) << row.name;
    EXPECT_EQ(copied.error(), *row.expected) << row.name;
  }
}

// A body of unknown length goes out chunked, and a server may answer 201 and keep none of it:
// what was stored is checked, by HEAD or, where HEAD cannot be trusted, by the bytes. Other
// bytes than were sent may be a concurrent writer's: they stay, and a create-only writer learns
// that it lost.
TEST_F(WebdavScripted, PutsOfUnknownLengthAreCheckedForWhatWasStored) {
  // The scripted pieces "by" and "tes" make the 5 bytes. A store that drops them keeps an empty
  // resource, hence 0.
  const ProviderError dropped =
      ProviderError::internal("webdav server stored 0 of the 5 bytes sent");
  // after_put is the full list of requests that follow the PUT, so it also proves that nothing is
  // deleted. A HEAD with the right length settles the matter; any other length is checked with a
  // GET, which clears the server whose HEAD lies and confirms the loss for the one that dropped
  // the body. With if_absent the same finding becomes a conflict.
  const struct {
    std::string name;
    bool head_reports_zero;
    bool drops_chunked_bodies;
    bool if_absent;
    std::optional<ProviderError> expected;
    std::vector<std::string> after_put;
  } rows[] = {
      {"kept", false, false, false, std::nullopt, {"HEAD /dav/v/k"}},
      {"kept, HEAD says 0", true, false, false, std::nullopt, {"HEAD /dav/v/k", "GET /dav/v/k"}},
      {"dropped", false, true, false, dropped, {"HEAD /dav/v/k", "GET /dav/v/k"}},
      {"dropped, HEAD says 0", true, true, false, dropped, {"HEAD /dav/v/k", "GET /dav/v/k"}},
      {"dropped, create-only",
       false,
       true,
       true,
       ProviderError::conflict("object already exists"),
       {"HEAD /dav/v/k", "GET /dav/v/k"}},
  };
  for (const auto& row : rows) {
    DavStore store;
    store.head_reports_zero = row.head_reports_zero;
    store.drops_chunked_bodies = row.drops_chunked_bodies;
    TestHttpServer server([&store](const ReceivedRequest& r) { return store.answer(r); });
    auto provider = provider_for(server);
    // No length is given, which is what makes the provider send the body chunked.
    auto put = run(provider->put_object("k", test::scripted({"by", "tes"}), std::nullopt,
                                        {.if_absent = row.if_absent}));
    std::vector<std::string> requests = methods_of(server);
    if (row.if_absent) {
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.front(), "HEAD /dav/v/k") << row.name;  // the key is free
      // The create-only row has one HEAD in front; removing it lets all rows share the checks
      // below. The untouched list from the server still has it, hence the index 1 there.
      requests.erase(requests.begin());
    }
    ASSERT_GE(requests.size(), 1u) << row.name;
    EXPECT_EQ(requests[0], "PUT /dav/v/k") << row.name;
    EXPECT_TRUE(server.requests()[row.if_absent ? 1 : 0].chunked) << row.name;
    EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.end()), row.after_put)
        << row.name;
    if (row.expected) {
      ASSERT_FALSE(put.has_value()) << row.name;
      EXPECT_EQ(put.error(), *row.expected) << row.name;
    } else {
      ASSERT_TRUE(put.has_value()) << row.name << ": " << put.error();
      EXPECT_EQ(put->size, 5u) << row.name;
    }
  }
}

// The assembled object's length comes from what the parts hold as uploaded, not from HEAD, and
// the parts, the only other copy of the bytes, stay until the server is proven to hold it whole.
TEST_F(WebdavScripted, MultipartCompletionTrustsBytesAndKeepsThePartsUntilProven) {
  // sizes_known decides whether the total can be computed before the final PUT. The two loss
  // switches are independent, so the loss must be found both with an honest HEAD and with one that
  // always says 0.
  const struct {
    std::string name;
    bool head_reports_zero;
    bool loses_the_object;
    bool sizes_known;  // the caller hands back the parts as upload_part gave them
    std::optional<ProviderError> expected;
  } rows[] = {
      {"honest store", false, false, true, std::nullopt},
      {"HEAD says 0", true, false, true, std::nullopt},
      {"HEAD says 0, parts without sizes", true, false, false, std::nullopt},
      {"object lost", false, true, true,
       ProviderError::internal("webdav server stored 0 of the 10 bytes sent")},
      {"object lost, HEAD says 0", true, true, true,
       ProviderError::internal("webdav server stored 0 of the 10 bytes sent")},
  };
  for (const auto& row : rows) {
    DavStore store;
    store.head_reports_zero = row.head_reports_zero;
    // Only the final path loses its bytes. The parts live under longer names that begin with obj,
    // so they are stored whole.
    if (row.loses_the_object) store.loses_writes_to = "/dav/v/obj";
    TestHttpServer server([&store](const ReceivedRequest& r) { return store.answer(r); });
    auto provider = provider_for(server);
    auto upload = run(provider->begin_multipart_upload("obj"));
    ASSERT_TRUE(upload.has_value()) << upload.error();
    std::vector<UploadedPart> parts;
    // Uploaded and handed over as 2, 1 on purpose: only sorting by part number gives "helloworld"
    // in the end.
    for (auto [number, text] : {std::pair{2u, "world"}, std::pair{1u, "hello"}}) {
      auto part = run(provider->upload_part(*upload, number, test::shared_of(text)));
      ASSERT_TRUE(part.has_value()) << part.error();
      EXPECT_EQ(part->size, 5u);
      // Forgetting a size leaves the total unknown, so the final PUT must go out without a
      // Content-Length.
      if (!row.sizes_known) part->size.reset();
      parts.push_back(*part);
    }
    auto done = run(provider->complete_multipart_upload(*upload, parts));
    const auto requests = server.requests();
    const auto final_put = std::ranges::find_if(requests, [](const ReceivedRequest& r) {
      return r.method == "PUT" && r.target == "/dav/v/obj";
    });
    ASSERT_NE(final_put, requests.end()) << row.name;
    // Two parts of 5 bytes make 10. The number has to come from the parts, as a HEAD on the store
    // that says 0 would have given 0.
    EXPECT_EQ(final_put->header("content-length"),
              row.sizes_known ? std::optional<std::string>("10") : std::nullopt)
        << row.name;
    const auto stored = store.stored();
    if (!row.expected) {
      ASSERT_TRUE(done.has_value()) << row.name << ": " << done.error();
      EXPECT_EQ(done->size, 10u) << row.name;
      // The object is the only entry left, so completion has also removed both parts.
      EXPECT_EQ(stored, (std::map<std::string, std::string>{{"/dav/v/obj", "helloworld"}}))
          << row.name;
      continue;
    }
    // The object that lost its bytes is removed; the parts stay for another try or an abort.
    ASSERT_FALSE(done.has_value()) << row.name;
    EXPECT_EQ(done.error(), *row.expected) << row.name;
    EXPECT_FALSE(stored.contains("/dav/v/obj")) << row.name;
    // The two entries left are the parts.
    EXPECT_EQ(stored.size(), 2u) << row.name;
  }
}

// A part that does not hold what was uploaded (a server that truncated it) fails the completion
// with that, before the assembled object could be taken for whole.
TEST_F(WebdavScripted, MultipartPartOfAnotherSizeFailsTheCompletion) {
  DavStore store;
  TestHttpServer server([&store](const ReceivedRequest& r) { return store.answer(r); });
  auto provider = provider_for(server);
  // Built by hand instead of by begin_multipart_upload, so the upload id is known and the part's
  // path can be written out below.
  const MultipartUpload upload{.upload_id = "U", .key = "obj"};
  auto part = run(provider->upload_part(upload, 1, test::shared_of("hello")));
  ASSERT_TRUE(part.has_value()) << part.error();
  {
    const std::lock_guard lock(store.mutex);
    store.files["/dav/v/obj.txpart-U-1"] = "hel";
  }
  auto done = run(provider->complete_multipart_upload(upload, {*part}));
  ASSERT_FALSE(done.has_value());
  // The 5 comes from the size in the UploadedPart and is compared with the 3 bytes now stored.
  // Without that comparison the short part would be joined in unnoticed.
  EXPECT_EQ(done.error(),
            ProviderError::internal("webdav multipart part 1 does not hold the 5 bytes uploaded"));
  EXPECT_TRUE(store.stored().contains("/dav/v/obj.txpart-U-1"));
}

// A server whose every collection lists 500 new sub-collections: the listing gives up after a
// bounded number of requests, its bound counted when a collection is queued.
TEST_F(WebdavScripted, AnEverGrowingTreeEndsTheListing) {
  std::atomic<int> propfinds{0};
  TestHttpServer server([&propfinds](const ReceivedRequest& request) {
    if (request.method != "PROPFIND") return reply(405);
    ++propfinds;
    std::string body = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)";
    for (int i = 0; i < 500; ++i) {
      // The target of a collection request ends in a slash, so the names nest: /dav/v/ lists
      // /dav/v/c0/, which in turn lists /dav/v/c0/c0/. No collection repeats, so remembering
      // visited ones cannot end the walk.
      body += "<d:response><d:href>" + request.target + "c" + std::to_string(i) +
              "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
              "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return reply(207, body + "</d:multistatus>");
  });
  auto provider = provider_for(server);
  auto listed = run(provider->list_objects("", std::nullopt));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), ProviderError::internal("webdav walk went past 20000 collections"));
  // The start counts as one collection, so 39 listings bring the total to 19,501 and the 40th to
  // 20,001, just past the bound. This is checked before get_usage, which sends PROPFIND requests
  // of its own.
  EXPECT_LE(propfinds.load(), 40);
  auto usage = run(provider->get_usage());
  // Usage walks the same tree and fails with it; a total over the part already seen would look
  // like a true figure.
  ASSERT_FALSE(usage.has_value());
  EXPECT_EQ(usage.error().kind(), ProviderErrorKind::kProviderInternalError);
}

TEST_F(WebdavScripted, RangeAnswerMustBeTheRangeAskedFor) {
  // The handler reads this variable for each request, so changing it between reads changes the
  // next answer.
  std::string content_range;
  TestHttpServer server([&](const ReceivedRequest&) {
    return reply(206, "23", {{"Content-Range", content_range}});
  });
  auto provider = provider_for(server);
  content_range = "bytes 0-1/10";
  // The end is exclusive: 2 to 4 asks for bytes 2-3. The answer has the right status and the right
  // number of bytes but covers 0-1, so only its Content-Range shows that these are the wrong
  // bytes.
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
      // After a refused MKCOL the provider asks what is at the path. A collection there lets the
      // put go on despite the 403; a 404 leaves the refusal standing, and it is reported as
      // permission denied.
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
  // The key k has no parent below the root, so no MKCOL is sent and the PUT's status alone
  // decides. 423 is unavailable, whereas 503 counts as an internal error that names the server.
  // 412 is a conflict even though this put did not ask for if_absent.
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
      // Ends the connection with no answer to the GET, while the PUT before it has succeeded.
      ScriptedReply dropped = reply(200);
      dropped.reset_without_answer = true;
      return dropped;
    }
    return reply(201);
  });
  auto provider = provider_for(server);
  // An expected_hash makes the provider fetch the object after the PUT and hash what it gets;
  // without it no GET would be sent.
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
    // The server promises 100 bytes, sends them in pieces of 10 and resets after 30, so the
    // headers and a first part arrive before the break.
    cut.reset_after = 30;
    return cut;
  });
  auto provider = provider_for(server);
  auto stream = run(provider->get_object("k"));
  // get_object succeeds as soon as the answer begins, so callers must also handle errors while
  // they read the stream.
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // The limit of 1 MiB is far above the 100 bytes, so the failure can only come from the broken
  // connection.
  auto bytes = run(bytes_from_stream(std::move(*stream), 1 << 20));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind(), ProviderErrorKind::kProviderUnavailable);
}

TEST_F(WebdavScripted, ReadBackMismatchRemovesTheObject) {
  TestHttpServer server([](const ReceivedRequest& request) {
    // "bytez" has the same length as "bytes", so only the hash can tell them apart.
    if (request.method == "GET") return reply(200, "bytez");
    return reply(request.method == "DELETE" ? 204 : 201);
  });
  auto provider = provider_for(server);
  PutOptions options{.if_absent = false, .expected_hash = test::blake3_of(bytes_of("bytes"))};
  auto result = put(*provider, "k", "bytes", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProviderError::integrity_mismatch(
                                "ciphertext hash mismatch on read-back verification"));
  // The DELETE follows only a completed comparison that failed. A create-only put is not covered
  // here, as if_absent is false.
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
      // 405 and 501 both say that the method is not available, which must lead to another way and
      // not to an error.
      return reply(request.method == "HEAD" ? 405 : 501);
    }
    if (request.method == "PROPFIND") return reply(207, multistatus);
    if (request.method == "GET") return reply(200, "source");  // also ignores ranges
    return reply(201);
  });
  auto provider = provider_for(server);

  auto meta = run(provider->head_object("src"));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  // The size 6 comes from the PROPFIND answer, which here carries no etag.
  EXPECT_EQ(*meta, (ObjectMeta{.key = "src", .etag = std::nullopt, .size = 6}));

  ASSERT_TRUE(run(provider->copy_object("src", "dst")).has_value());
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // With no COPY the provider reads the source and writes it under the new name. The size is
  // known, so the PUT has a Content-Length and no check of the stored length follows it.
  EXPECT_EQ(requests.back().method + " " + requests.back().target, "PUT /dav/v/dst");
  EXPECT_EQ(requests.back().body, "source");
  EXPECT_EQ(requests.back().header("content-length"), "6");

  // A 200 to a range request means the whole object is coming. The provider refuses it instead of
  // cutting out the bytes.
  auto ranged = run(provider->get_object_range("src", 1, 3));
  ASSERT_FALSE(ranged.has_value());
  EXPECT_EQ(ranged.error(), ProviderError::unsupported("range reads"));
}

// The verdict on create-only writes comes from writers racing for one name, round after round; a
// store that refuses a create-only write made after another has finished, as Apache does, may
// still let writers at the same time all win.
TEST_F(WebdavScripted, HealthVerdictComesFromRacingWriters) {
  // In every row the root is reachable and writable; only the verdict on create-only writes
  // differs. A weak verdict adds to the message but does not make the check fail.
  const struct {
    test::CreateOnly create_only;
    std::optional<bool> atomic;
    std::string message;
  } rows[] = {
      {test::CreateOnly::kDecides, true, "webdav root is reachable and writable"},
      {test::CreateOnly::kChecksThenWrites, false,
       "webdav root is reachable and writable, but it lets several create-only writes of one "
       "name succeed"},
      {test::CreateOnly::kIgnores, false,
       "webdav root is reachable and writable, but it lets several create-only writes of one "
       "name succeed"},
      // One writer of each race wins, yet a writer after it wins too.
      {test::CreateOnly::kRefusesOverlaps, false,
       "webdav root is reachable and writable, but it lets several create-only writes of one "
       "name succeed"},
  };
  for (const auto& row : rows) {
    test::CreateOnlyStore store(row.create_only);
    TestHttpServer server([&store](const ReceivedRequest& request) {
      // An empty multistatus is enough for the root to count as reachable.
      if (request.method == "PROPFIND") return reply(207, "<multistatus xmlns=\"DAV:\"/>");
      if (request.method == "PUT") return store.put(request, request.target);
      return reply(204);
    });
    // The temporary provider lives until the end of this full expression, and run finishes the
    // check within it.
    auto report = run(provider_for(server)->health_check());
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->reachable && report->writable) << report->message;
    EXPECT_EQ(report->message, row.message);
    EXPECT_EQ(report->create_only_atomic, row.atomic) << report->message;
    std::map<std::string, int> create_only_puts;
    std::set<std::string> written, removed;
    for (const ReceivedRequest& request : server.requests()) {
      if (request.method == "PUT") written.insert(request.target);
      // The If-None-Match header tells the create-only probes from ordinary writes, which count in
      // written but not in the race.
      if (request.method == "PUT" && request.header("if-none-match")) {
        ++create_only_puts[request.target];
      }
      if (request.method == "DELETE") removed.insert(request.target);
    }
    // Each round races its writers for a fresh name, and sends one more writer after a race
    // with one winner; the first round with another count of winners is the last. Every probe
    // goes again.
    const bool one_winner = row.create_only != test::CreateOnly::kChecksThenWrites &&
                            row.create_only != test::CreateOnly::kIgnores;
    // There is one name per round. Only a store that passes is tried for all rounds; every other
    // one is found out in the first.
    EXPECT_EQ(create_only_puts.size(), *row.atomic ? remote::kCreateOnlyRounds : 1u);
    for (const auto& [name, count] : create_only_puts) {
      EXPECT_TRUE(name.starts_with("/dav/v/.health-")) << name;
      EXPECT_EQ(count, static_cast<int>(remote::kCreateOnlyWriters) + (one_winner ? 1 : 0)) << name;
    }
    // std::ranges::includes needs sorted input, which the sets provide. Removing more names than
    // were written is allowed, leaving one behind is not.
    EXPECT_TRUE(std::ranges::includes(removed, written));
  }
}

TEST_F(WebdavScripted, PartsCarryContentMd5) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(201); });
  auto provider = provider_for(server);
  const MultipartUpload upload{.upload_id = "U", .key = "k"};
  auto part = run(provider->upload_part(upload, 12, test::shared_of("hello")));
  ASSERT_TRUE(part.has_value()) << part.error();
  const auto requests = server.requests();
  // The upload sends the PUT and nothing else: no MKCOL for a key without a parent, and no check
  // afterwards, as the part's length is known.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/dav/v/k.txpart-U-12");
  // The header is computed from the part's bytes, so a change of "hello" above needs a new value
  // here.
  EXPECT_EQ(requests[0].header("content-md5"), "XUFAKrxLKna5cZ2REBfFkg==");
}

TEST(WebdavConfiguration, ChecksTheLocationWithoutSendingAnything) {
  base::runtime::Runtime runtime{1, 1};
  // Each refused row breaks one rule. Plain http needs both a loopback host and the flag, so the
  // loopback address without the flag and the outside host with it fail with the same message.
  // https needs no flag.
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
    // Built here because config_for always allows plain http, and that flag is one of the things
    // under test.
    WebdavConfig config{.base_url = boost::urls::url(c.url),
                        .username = "u",
                        .password = base::SecretBytes::copy_of(base::as_bytes("p")),
                        .root_path = c.root,
                        .allow_localhost_http_dev = c.allow_http};
    const ProviderHandle provider = make_provider(std::move(config), runtime.executor());
    // make_provider accepts any of these configurations; the faults come out only here. The call
    // returns its result directly, with no coroutine to run.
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
