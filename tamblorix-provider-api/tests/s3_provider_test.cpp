/*
 * Exercises the S3 provider from two sides. The shared contract and edge-case suites run against
 * s3rver, with traits that switch off what that server cannot do. The scripted tests start an
 * in-process HTTP server whose handler chooses the answers, call a provider pointed at it, and
 * compare both the result and the requests the server recorded. Several handlers capture local
 * variables by reference, so a test changes the answer between two finished calls. The runtime
 * behind the provider's client must outlive the providers, so the traits or the fixture hold it.
 */
#include "tamblorix/provider_api/s3_provider.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include "create_only_probe.hpp"
#include "create_only_store.hpp"
#include "provider_contract.hpp"
#include "provider_edge_cases.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "tamblorix/provider_api/testing/s3rver_server.hpp"
#include "test_http_server.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

// A configuration holds a credential, so it moves and is never copied.
static_assert(!std::is_copy_constructible_v<S3Config> && std::is_move_constructible_v<S3Config>);

// Path style is needed because the test servers are addressed by IP, which cannot take a bucket
// name in front of it. allow_http_dev is needed because they speak plain http on loopback. The
// endpoint must be a valid URL, as the url constructor throws on text that does not parse.
S3Config config_for(std::string endpoint, std::string bucket, std::string prefix) {
  return S3Config{
      .endpoint = boost::urls::url(endpoint),
      .region = "us-east-1",
      .bucket = std::move(bucket),
      .prefix = std::move(prefix),
      .access_key = test::S3rverServer::kAccessKey,
      .secret_key = base::SecretBytes::copy_of(base::as_bytes(test::S3rverServer::kSecretKey)),
      .path_style = true,
      .allow_http_dev = true};
}

// A fresh s3rver for each test (its folder is the storage place), a provider under a prefix in
// its bucket, and a runtime of its own for the provider's HTTP client.
struct S3rverTraits : test::ContractTraitsDefaults {
  // s3rver answers 200 to every create-only PUT (it ignores If-None-Match).
  static constexpr bool kAtomicIfAbsent = false;
  // s3rver keeps an object in a file named after the key's last segment and a suffix.
  static constexpr std::size_t kLongestName = 200;
  // A name too long for its file system stops the whole s3rver process.
  static constexpr bool kSurvivesLongerNames = false;
  // s3rver answers 405 to an abort (DELETE with uploadId).
  static constexpr bool kAbortsMultipartUploads = false;
  static constexpr std::size_t kStressTasks = 100;
  // s3rver's file store answers 500 to a listing while objects beside it are being deleted (its
  // walk stats every name it has just read, and a removed one throws).
  static constexpr bool kListsWhileOthersDelete = false;
  // s3rver acknowledges a PUT once its own pipe has taken the body, before the object's file is
  // fully written: under load a read or listing right after may miss it or see it short.
  static constexpr bool kReadAfterWrite = false;
  // ... and writes each PUT straight into that file: two racing writers of one key can leave a
  // mix of both bodies.
  static constexpr bool kWholeConcurrentWrites = false;

  // A constructor cannot return an error, so a failed start is recorded as a test failure and
  // leaves the server pointer null; provider() has to cope with that.
  S3rverTraits() {
    auto started = test::S3rverServer::start("bucket");
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    server = std::move(*started);
  }

  // Without a server the provider gets an endpoint on port 1 instead of a null dereference, so the
  // tests fail through ordinary errors after the failure already recorded.
  ProviderHandle provider() {
    const std::string endpoint = server ? server->endpoint() : "http://127.0.0.1:1";
    return make_provider(config_for(endpoint, "bucket", "data/"), client_runtime.executor());
  }
  // Takes a loopback port that is not in use, so a connection attempt finds no listener and the
  // suites can see how the provider reports that.
  ProviderHandle unreachable() {
    const std::string endpoint =
        "http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port());
    return make_provider(config_for(endpoint, "bucket", "data/"), client_runtime.executor());
  }

  // Declared before the server and so destroyed after it. Providers made here run on this
  // executor, so they must not outlive the traits object.
  test::DrainingRuntime client_runtime{2, 1};
  std::unique_ptr<test::S3rverServer> server;
};

}  // namespace
}  // namespace tamblorix::provider_api::s3

namespace tamblorix::provider_api::test {
// The macro builds identifiers from the suite's name, so that name must be unqualified. This is
// why the block reopens the test namespace and reaches the traits through s3.
INSTANTIATE_TYPED_TEST_SUITE_P(S3rver, ProviderContract, s3::S3rverTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(S3rver, ProviderEdgeCases, s3::S3rverTraits);
}  // namespace tamblorix::provider_api::test

// What no real server here plays on demand: conditional-write answers, late errors, SlowDown,
// aborts, URL-encoded listings, range answers; the in-process server scripts them.
namespace tamblorix::provider_api::s3 {
namespace {

using test::bytes_of;
using test::ReceivedRequest;
using test::reply;
using test::run;
using test::ScriptedReply;
using test::TestHttpServer;
using test::text_of;

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// The request's path, without the query.
std::string path_of(const ReceivedRequest& request) {
  // Without a "?" find gives npos and substr returns the whole target, so targets with and without
  // a query both work: "/bk?list-type=2" gives "/bk".
  return request.target.substr(0, request.target.find('?'));
}

std::string error_document(std::string_view code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) +
         "</Code><Message>scripted</Message></Error>";
}

// The runtime is a fixture member while servers and providers are locals of the test bodies, so it
// is destroyed after them. Two providers in one test, as in the multipart test, share it.
class S3ProviderScripted : public ::testing::Test {
 protected:
  // A path-style provider for bucket "bk" under the prefix "p/" at the server.
  ProviderHandle provider_for(const TestHttpServer& server, std::string prefix = "p/") {
    return make_provider(config_for(server.url(""), "bk", std::move(prefix)), runtime_.executor());
  }

  // With declare_length false the provider gets no length at all, which is different from a length
  // of 0 and makes it send the body chunked.
  Result<PutResult> put(StorageProvider& provider, std::string key, std::string_view body,
                        PutOptions options = {}, bool declare_length = true) {
    const std::optional<std::uint64_t> length =
        declare_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt;
    return run(
        provider.put_object(std::move(key), stream_from_bytes(bytes_of(body)), length, options));
  }

  test::DrainingRuntime runtime_{2, 1};
};

TEST_F(S3ProviderScripted, RequestsArePresignedPathStyleUrls) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(200, "body"); });
  auto provider = provider_for(server);
  auto bytes = run(test::read_object(provider, "objects/a b+c"));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(text_of(*bytes), "body");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The slash of the key stays a separator, while the space and the plus are encoded. A bare plus
  // could be read as a space by a server that decodes it like a form field.
  EXPECT_EQ(path_of(requests[0]), "/bk/p/objects/a%20b%2Bc");
  // The closing "&" after "host" matters: it shows that host is the sole signed header of a plain
  // read. Further headers would follow as "%3B" and a name, as the conditional write below shows.
  for (const char* piece :
       {"X-Amz-Algorithm=AWS4-HMAC-SHA256", "X-Amz-Credential=S3RVER%2F", "%2Fus-east-1%2Fs3%2F",
        "X-Amz-Expires=900", "X-Amz-SignedHeaders=host&", "&X-Amz-Signature="}) {
    EXPECT_TRUE(contains(requests[0].target, piece)) << piece << " in " << requests[0].target;
  }
  // The signature travels in the query, so a second one in an Authorization header would be a
  // conflicting way to sign the same request.
  EXPECT_FALSE(requests[0].header("authorization").has_value());
}

TEST_F(S3ProviderScripted, KeysThatWouldLeaveTheirPathAreRefusedWithoutARequest) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(200); });
  auto provider = provider_for(server);
  // Under the prefix "p/" the first key would make "/bk/p/../other-bucket/k", which resolves to
  // "/bk/other-bucket/k", outside the prefix. For the copy the bad key is the source, so the check
  // has to cover the header value as well as the path.
  for (const char* key : {"../other-bucket/k", "a/./b", "a/..", "."}) {
    EXPECT_EQ(run(provider->head_object(key)).error(), ProviderError::permission_denied()) << key;
    EXPECT_EQ(put(*provider, key, "x").error(), ProviderError::permission_denied()) << key;
    EXPECT_EQ(run(provider->copy_object(key, "fine")).error(), ProviderError::permission_denied())
        << key;
  }
  // The empty key would address the bucket itself.
  auto bare = provider_for(server, "");
  EXPECT_EQ(run(bare->delete_object("")).error(), ProviderError::permission_denied());
  // An empty request list shows that the keys are checked before sending, not turned down by the
  // server, which would have answered 200.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(S3ProviderScripted, ConditionalWriteAnswers) {
  // Messages name the host without its port; the server's port differs from run to run and would
  // make the texts unpredictable.
  const std::string host = "127.0.0.1";
  const struct {
    unsigned status;
    bool if_absent;
    ProviderError expected;
  } rows[] = {
      {412, true, ProviderError::conflict("object already exists")},
      {412, false, ProviderError::conflict("object already exists")},
      {400, true, ProviderError::unsupported("conditional writes (If-None-Match)")},
      {501, true, ProviderError::unsupported("conditional writes (If-None-Match)")},
      {400, false,
       ProviderError::internal("unexpected s3 response 400 Bad Request from " + host +
                               ", code=None")},
      {501, false, ProviderError::internal("s3 server error 501 Not Implemented from " + host)},
  };
  for (const auto& row : rows) {
    // The HEAD answer of 404 lets a create-only put get past its look for an existing object, so
    // that the PUT with the scripted status is reached.
    TestHttpServer server([&row](const ReceivedRequest& r) {
      return r.method == "HEAD" ? reply(404) : reply(row.status);
    });
    auto provider = provider_for(server);
    auto result = put(*provider, "journal/d/1", "entry", {.if_absent = row.if_absent});
    ASSERT_FALSE(result.has_value()) << row.status;
    // The same 400 or 501 is read in two ways. With the condition sent, it is taken as a server
    // that lacks conditional writes; without it, it is an ordinary error. A 412 means a conflict
    // in both cases.
    EXPECT_EQ(result.error(), row.expected) << row.status << " " << row.if_absent;
    const auto requests = server.requests();
    // A create-only put costs two requests, HEAD then PUT; a plain put costs one. The PUT is thus
    // the last request in both cases.
    ASSERT_EQ(requests.size(), row.if_absent ? 2u : 1u);
    const ReceivedRequest& sent = requests.back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.header("content-length"), "5");
    EXPECT_FALSE(sent.chunked);
    EXPECT_EQ(sent.body, "entry");
    if (row.if_absent) {
      EXPECT_EQ(sent.header("if-none-match"), "*");
      // The condition is among the signed headers, so it cannot be dropped or changed on the way
      // without the signature failing to match.
      EXPECT_TRUE(contains(sent.target, "X-Amz-SignedHeaders=host%3Bif-none-match&"));
    } else {
      EXPECT_FALSE(sent.header("if-none-match").has_value());
    }
  }
}

// The 200 to the HEAD settles the matter: the conflict is reported before the body is sent. The
// condition on the PUT is still needed for an object that appears between the two requests.
TEST_F(S3ProviderScripted, IfAbsentOntoAnExistingObjectSendsNoPut) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(200); });
  auto provider = provider_for(server);
  auto result = put(*provider, "shares/s", "envelope", {.if_absent = true});
  EXPECT_EQ(result.error(), ProviderError::conflict("object already exists"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
}

TEST_F(S3ProviderScripted, ABodyOfUnknownLengthGoesChunked) {
  TestHttpServer server([](const ReceivedRequest&) { return reply(200, "", {{"ETag", "\"e\""}}); });
  auto provider = provider_for(server);
  auto result = put(*provider, "k", "no length", {}, /*declare_length=*/false);
  ASSERT_TRUE(result.has_value()) << result.error();
  // No length was declared, so the size of 9 has to come from counting the bytes as they were
  // streamed.
  EXPECT_EQ(*result, (PutResult{"\"e\"", 9}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].chunked);
  EXPECT_EQ(requests[0].body, "no length");
}

TEST_F(S3ProviderScripted, ErrorDocumentsAndStatuses) {
  // The code in the body refines the status. Retry-After counts only together with SlowDown, where
  // 3 seconds become 3000 ms; a bare 503 with the same header stays a server error. In the last
  // row 9 MiB of blanks (9 << 20 bytes) stand ahead of the document, no code is taken from it, and
  // the status alone decides.
  const struct {
    ScriptedReply answer;
    ProviderError expected;
  } rows[] = {
      {reply(503, error_document("SlowDown"), {{"Retry-After", "3"}}),
       ProviderError::rate_limited(3000)},
      {reply(503, "", {{"Retry-After", "3"}}),
       ProviderError::internal("s3 server error 503 Service Unavailable from 127.0.0.1")},
      {reply(403, error_document("SignatureDoesNotMatch")), ProviderError::authentication_failed()},
      {reply(403, error_document("InvalidAccessKeyId")), ProviderError::permission_denied()},
      {reply(400, error_document("EntityTooLarge")), ProviderError::quota_exceeded()},
      {reply(400, error_document("Weird")),
       ProviderError::internal(
           "unexpected s3 response 400 Bad Request from 127.0.0.1, code=Some(\"Weird\")")},
      {reply(400, std::string(9u << 20, ' ') + error_document("EntityTooLarge")),
       ProviderError::internal("unexpected s3 response 400 Bad Request from 127.0.0.1, code=None")},
  };
  for (const auto& row : rows) {
    TestHttpServer server([&row](const ReceivedRequest&) { return row.answer; });
    auto provider = provider_for(server);
    auto result = run(test::read_object(provider, "objects/ab/x"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.expected) << row.answer.status;
    // The wait is compared by itself, so a wrong one shows up whether or not the equality of
    // errors covers it.
    EXPECT_EQ(result.error().retry_after_ms(), row.expected.retry_after_ms());
  }
}

// One answer gets two readings. A call about an object reports the key as the caller gave it,
// without the prefix "p/". A listing names no object, so its 404 becomes an internal error. The
// HEAD could not go by the code at all, since an answer to HEAD carries no body.
TEST_F(S3ProviderScripted, MissingObjectsAndBuckets) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return reply(404, error_document("NoSuchBucket")); });
  auto provider = provider_for(server);
  EXPECT_EQ(run(provider->head_object("objects/ab/x")).error(),
            ProviderError::not_found("objects/ab/x"));
  EXPECT_EQ(run(test::read_object(provider, "objects/ab/x")).error(),
            ProviderError::not_found("objects/ab/x"));
  EXPECT_EQ(run(provider->list_objects("objects/", std::nullopt)).error(),
            ProviderError::internal("s3 404 from 127.0.0.1"));
}

TEST_F(S3ProviderScripted, ListingsDecodeKeysAndKeepOnlyThePrefixesOwn) {
  std::string body =
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>bk</Name><EncodingType>url</EncodingType>";
  // Four keys go in and three come out. "a%20b" decodes to a space, but "a+b" keeps its plus,
  // since this is percent-decoding and not form decoding. The key under "q/" is outside the
  // provider's prefix and is dropped. The last one shows that decoding comes before the prefix
  // comparison: undecoded it does not begin with "p/".
  for (const char* key : {"p/objects/a%20b", "p/objects/a+b", "q/objects/x", "p%2Fobjects%2Fc"}) {
    body += "<Contents><Key>" + std::string(key) +
            "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\"e\"</ETag>"
            "<Size>3</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  body += "<NextContinuationToken>next+/=</NextContinuationToken></ListBucketResult>";
  TestHttpServer server([&body](const ReceivedRequest& r) {
    // Matches the second listing of this test, whose prefix "error" becomes "p/error" on the wire.
    if (contains(r.target, "prefix=p%2Ferror")) return reply(200, error_document("InternalError"));
    return reply(200, body);
  });
  auto provider = provider_for(server);
  auto page = run(provider->list_objects("objects/", "token/+="));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(test::keys_of(page->objects),
            (std::vector<std::string>{"objects/a b", "objects/a+b", "objects/c"}));
  // The prefix is taken off again, so a listed key can be handed straight back to the provider's
  // other calls.
  EXPECT_EQ(page->objects[0], (ObjectMeta{"objects/a b", "\"e\"", 3}));
  // The token is opaque: it is returned as the server wrote it, even though the listing declares
  // url encoding for its keys. On the way out it is encoded as a query value, so "token/+=" is
  // sent as "token%2F%2B%3D".
  EXPECT_EQ(page->continuation_token, "next+/=");
  const ReceivedRequest sent = server.requests().at(0);
  // Path style: the bucket's own path has no final "/", as the SDKs send it.
  EXPECT_EQ(path_of(sent), "/bk");
  for (const char* piece : {"list-type=2", "encoding-type=url", "prefix=p%2Fobjects%2F",
                            "continuation-token=token%2F%2B%3D"}) {
    EXPECT_TRUE(contains(sent.target, piece)) << piece;
  }
  // A 200 to a listing that is not a listing.
  EXPECT_EQ(run(provider->list_objects("error", std::nullopt)).error(),
            ProviderError::internal("failed to parse s3 list-objects-v2 response"));
}

// Decoding depends on what the answer declares, not on what the request asked for. Decoded anyway,
// "pct%41 b" would become "pctA b", the name of another object.
TEST_F(S3ProviderScripted, KeysOfAListingThatIsNotUrlEncodedAreKeptAsSent) {
  // A server that ignores encoding-type=url says no EncodingType and sends keys as they are.
  const std::string body =
      "<ListBucketResult><Name>bk</Name><Contents><Key>p/k/pct%41 b</Key>"
      "<LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\"e\"</ETag><Size>1</Size>"
      "</Contents></ListBucketResult>";
  TestHttpServer server([&body](const ReceivedRequest&) { return reply(200, body); });
  auto provider = provider_for(server);
  auto page = run(provider->list_objects("k/", std::nullopt));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(test::keys_of(page->objects), (std::vector<std::string>{"k/pct%41 b"}));
}

// A key holding a control character (a NUL or a line break would end or split a key further
// on) is dropped from the listing, whether the server url-encoded it or sent it as an XML
// character reference; so is one that does not decode to UTF-8.
TEST_F(S3ProviderScripted, ListingsDropKeysHoldingControlCharacters) {
  // Builds a listing of the given keys. The EncodingType element is the sole difference between
  // the two forms, and it is what makes the provider percent-decode or not.
  const auto listing = [](bool url_encoded, std::initializer_list<const char*> keys) {
    std::string body = "<ListBucketResult><Name>bk</Name>";
    if (url_encoded) body += "<EncodingType>url</EncodingType>";
    for (const char* key : keys) {
      body += "<Contents><Key>" + std::string(key) +
              "</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified><ETag>\"e\"</ETag>"
              "<Size>1</Size></Contents>";
    }
    return body + "</ListBucketResult>";
  };
  const std::string encoded = listing(
      true, {"p/enc/ok", "p/enc/caf%C3%A9", "p/enc/nul%00x", "p/enc/line%0Abreak", "p/enc/cr%0D",
             "p/enc/tab%09", "p/enc/esc%1B[2J", "p/enc/del%7F", "p/enc/bad%FF"});
  // The XML parser turns "&#13;" into a real carriage return, so the check has to look at the
  // parsed key. The reference is needed in the test too, as XML turns a carriage return written
  // literally into a line feed.
  const std::string as_sent =
      listing(false, {"p/raw/ok", "p/raw/cr&#13;", "p/raw/lf&#10;x", "p/raw/tab&#9;"});
  TestHttpServer server([&](const ReceivedRequest& r) {
    return reply(200, contains(r.target, "prefix=p%2Fenc%2F") ? encoded : as_sent);
  });
  auto provider = provider_for(server);
  auto enc = run(provider->list_objects("enc/", std::nullopt));
  ASSERT_TRUE(enc.has_value()) << enc.error();
  // Bytes above 0x7F are fine as long as they form UTF-8: C3 A9 is one character and stays, while
  // FF occurs in no UTF-8 text and its key goes.
  EXPECT_EQ(test::keys_of(enc->objects), (std::vector<std::string>{"enc/ok", "enc/caf\xC3\xA9"}));
  auto raw = run(provider->list_objects("raw/", std::nullopt));
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_EQ(test::keys_of(raw->objects), (std::vector<std::string>{"raw/ok"}));
}

TEST_F(S3ProviderScripted, RangeReads) {
  // The handler reads these three by reference, so the steps below change the next answer by
  // assigning to them. Each read has finished before they are changed.
  unsigned status = 206;
  std::string content_range = "bytes 0-0/10";
  std::string body = "0";
  TestHttpServer server([&](const ReceivedRequest&) {
    return reply(status, body, {{"Content-Range", content_range}});
  });
  auto provider = provider_for(server);
  auto first = run(test::read_range(provider, "r", 0, 1));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(text_of(*first), "0");
  // The caller's end is exclusive and the header's is inclusive: [0, 1) becomes "bytes=0-0".
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=0-0");
  // A 206 of other bytes than those asked for never reaches the caller as the range.
  content_range = "bytes 1-1/10";
  EXPECT_EQ(run(test::read_range(provider, "r", 0, 1)).error(),
            ProviderError::unsupported("range reads"));
  content_range = "bytes 0-0/10";
  // The header now matches but the body holds 2 bytes for a range of 1, so the fault is found
  // while the body is read and not from the headers.
  body = "01";
  EXPECT_EQ(run(test::read_range(provider, "r", 0, 1)).error(),
            ProviderError::internal("range read returned a body of another length than asked for"));
  body = "0";
  // A 200 would be the whole object instead of the range. The 403 and the 500 get the same answer,
  // so a caller can treat all three as a store without range reads; a 404 is kept apart below.
  for (const unsigned answer : {200u, 403u, 500u}) {
    status = answer;
    EXPECT_EQ(run(test::read_range(provider, "r", 5, 9)).error(),
              ProviderError::unsupported("range reads"))
        << answer;
  }
  status = 404;
  EXPECT_EQ(run(test::read_range(provider, "r", 5, 9)).error(), ProviderError::not_found("r"));
  // The count is held so that the next two reads can be shown to send nothing. An empty range is
  // answered with no bytes, and an end before its start is refused locally.
  const std::size_t sent = server.requests().size();
  auto empty = run(test::read_range(provider, "r", 7, 7));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(run(test::read_range(provider, "r", 7, 6)).error(),
            ProviderError::internal("invalid byte range for object"));
  EXPECT_EQ(server.requests().size(), sent);
  // Request 3 is the first of the status loop, after one request for each of the three reads of
  // [0, 1). Its range [5, 9) was sent as 5 to 8.
  EXPECT_EQ(server.requests().at(3).header("range"), "bytes=5-8");
}

// S3 can send the 200 of a copy before the copy is finished and report a failure in the body, so
// the status alone proves nothing. A missing key is reported as the source, since that is the
// object that has to exist. An empty body counts as success.
TEST_F(S3ProviderScripted, CopyChecksTheBodyOfItsSuccess) {
  const struct {
    std::string body;
    std::optional<ProviderError> expected;
  } rows[] = {
      {error_document("NoSuchKey"), ProviderError::not_found("src key")},
      {error_document("AccessDenied"), ProviderError::permission_denied()},
      {error_document("InternalError"),
       ProviderError::internal("s3 copy reported a late error: InternalError")},
      {"", std::nullopt},
      {"<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>", std::nullopt},
  };
  for (const auto& row : rows) {
    TestHttpServer server([&row](const ReceivedRequest&) { return reply(200, row.body); });
    auto provider = provider_for(server);
    auto result = run(provider->copy_object("src key", "dst/\xC3\xA4"));
    if (row.expected) {
      ASSERT_FALSE(result.has_value()) << row.body;
      EXPECT_EQ(result.error(), *row.expected);
    } else {
      EXPECT_TRUE(result.has_value()) << row.body << " " << result.error();
    }
    const ReceivedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(path_of(sent), "/bk/p/dst/%C3%A4");
    // The source is named in full, with bucket and prefix, because a copy source is not relative
    // to the request's path.
    EXPECT_EQ(sent.header("x-amz-copy-source"), "/bk/p/src%20key");
    EXPECT_TRUE(contains(sent.target, "X-Amz-SignedHeaders=host%3Bx-amz-copy-source&"));
  }
}

TEST_F(S3ProviderScripted, MultipartSendsEachPartsOwnNumberAndSumsItsSizes) {
  // Captured by reference, so that the same upload can be completed a second time with an error in
  // the body.
  std::string completion_answer =
      "<CompleteMultipartUploadResult><ETag>\"whole-3\"</ETag></CompleteMultipartUploadResult>";
  TestHttpServer server([&completion_answer](const ReceivedRequest& r) {
    // The start of an upload has "uploads=" in its query and the completion has "uploadId=", which
    // does not contain that text. The completion therefore falls through to the last answer.
    if (r.method == "POST" && contains(r.target, "uploads=")) {
      return reply(200,
                   "<InitiateMultipartUploadResult><UploadId>up-1</UploadId>"
                   "</InitiateMultipartUploadResult>");
    }
    if (r.method == "PUT") {
      // Skips the 11 characters of "partNumber=" and takes one digit, enough for the parts 4, 1
      // and 2. Each part gets an ETag of its own, so a mix-up of parts would show in the
      // completion body.
      const auto at = r.target.find("partNumber=");
      return reply(200, "", {{"ETag", "\"e" + r.target.substr(at + 11, 1) + "\""}});
    }
    return reply(200, completion_answer);
  });
  auto provider = provider_for(server);
  auto upload = run(provider->begin_multipart_upload("big"));
  ASSERT_TRUE(upload.has_value()) << upload.error();
  EXPECT_EQ(*upload, (MultipartUpload{"up-1", "big"}));
  std::vector<UploadedPart> parts;
  // Parts are sent out of order and with a gap at 3. The completion below must list them by
  // ascending number, as S3 requires, under the numbers they were uploaded with.
  for (const auto& [number, bytes] :
       {std::pair{4u, "four"}, std::pair{1u, "1"}, std::pair{2u, "22"}}) {
    auto part = run(provider->upload_part(*upload, number, test::shared_of(bytes)));
    ASSERT_TRUE(part.has_value()) << part.error();
    parts.push_back(*part);
  }
  EXPECT_EQ(parts[0], (UploadedPart{"\"e4\"", 4, 4}));
  const std::size_t before = server.requests().size();
  // The number is refused before anything is sent, as the unchanged request count confirms.
  EXPECT_EQ(run(provider->upload_part(*upload, 65536, test::shared_of("x"))).error(),
            ProviderError::unsupported("part_number exceeds s3's multipart limit of 65535"));
  EXPECT_EQ(server.requests().size(), before);

  auto done = run(provider->complete_multipart_upload(*upload, parts));
  ASSERT_TRUE(done.has_value()) << done.error();
  // The size is 4 + 1 + 2 = 7 bytes, summed from what this provider recorded in upload_part. The
  // ETag is that of the whole object, taken from the answer's body.
  EXPECT_EQ(*done, (PutResult{"\"whole-3\"", 7}));
  const ReceivedRequest completion = server.requests().back();
  EXPECT_EQ(completion.method, "POST");
  EXPECT_TRUE(contains(completion.target, "uploadId=up-1"));
  EXPECT_EQ(completion.header("content-type"), "application/xml");
  EXPECT_EQ(completion.body,
            "<CompleteMultipartUpload>"
            "<Part><ETag>\"e1\"</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ETag>\"e2\"</ETag><PartNumber>2</PartNumber></Part>"
            "<Part><ETag>\"e4\"</ETag><PartNumber>4</PartNumber></Part>"
            "</CompleteMultipartUpload>");

  // A provider built afresh knows nothing of the parts: the same completion reports 0 bytes.
  auto rebuilt = provider_for(server);
  auto again = run(rebuilt->complete_multipart_upload(*upload, parts));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->size, 0u);

  // A failure that arrives in the body of the 200.
  completion_answer = error_document("InvalidPart");
  EXPECT_EQ(run(provider->complete_multipart_upload(*upload, parts)).error(),
            ProviderError::internal("s3 complete-multipart-upload reported a late error: "
                                    "InvalidPart"));
  // S3 matches parts by number and ETag, so a part without one cannot be written into the
  // completion body.
  EXPECT_EQ(
      run(provider->complete_multipart_upload(*upload, {{std::nullopt, 1}})).error(),
      ProviderError::internal("multipart part is missing an ETag required to complete the upload"));
}

// The upload is gone either way, which is all an abort wants, so a 404 counts as success and an
// abort can be repeated. Other failures, such as the 500, are still reported.
TEST_F(S3ProviderScripted, AbortSucceedsWhenTheServerNoLongerKnowsTheUpload) {
  unsigned status = 404;
  TestHttpServer server([&status](const ReceivedRequest&) { return reply(status); });
  auto provider = provider_for(server);
  // The space in the upload id shows that ids are encoded as query values: it is sent as "up%202".
  const MultipartUpload upload{"up 2", "big"};
  EXPECT_TRUE(run(provider->abort_multipart_upload(upload)).has_value());
  status = 204;
  EXPECT_TRUE(run(provider->abort_multipart_upload(upload)).has_value());
  status = 500;
  EXPECT_EQ(run(provider->abort_multipart_upload(upload)).error(),
            ProviderError::internal("s3 server error 500 Internal Server Error from 127.0.0.1"));
  const ReceivedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(path_of(sent), "/bk/p/big");
  EXPECT_TRUE(contains(sent.target, "uploadId=up%202"));
}

// A bucket in memory: PUT stores, GET and HEAD read, DELETE removes; `corrupt` flips the first
// byte of what GET returns.
struct ScriptedBucket {
  ScriptedReply operator()(const ReceivedRequest& r) {
    // Guards the map against handler calls that overlap. The test itself looks at the fields
    // between finished calls.
    const std::lock_guard lock(mutex);
    const std::string path = path_of(r);
    if (r.method == "PUT") {
      objects[path] = r.body;
      return reply(200, "", {{"ETag", "\"stored\""}});
    }
    // One lookup serves GET, HEAD and DELETE, so a path that was not stored gives 404 for the
    // three of them.
    const auto found = objects.find(path);
    if (found == objects.end()) return reply(404);
    if (r.method == "DELETE") {
      objects.erase(found);
      return reply(204);
    }
    if (r.method == "HEAD") {
      return reply(200, "", {{"X-Object-Length", std::to_string(found->second.size())}});
    }
    std::string body = found->second;
    // Flips the lowest bit, so "good" is returned as "food" without a 'g': the length stays the
    // same and just a hash can tell. The stored copy is left as it is.
    if (corrupt && !body.empty()) body[0] = static_cast<char>(body[0] ^ 1);
    return reply(200, std::move(body));
  }
  std::mutex mutex;
  std::map<std::string, std::string> objects;
  bool corrupt = false;
};

TEST_F(S3ProviderScripted, HashChecksAndTheReadBackBound) {
  // Shared between the test and the handler, which holds its own pointer, so the bucket lives at
  // least as long as the server that calls it.
  auto bucket = std::make_shared<ScriptedBucket>();
  TestHttpServer server([bucket](const ReceivedRequest& r) { return (*bucket)(r); });
  auto provider = provider_for(server);
  // The recorded requests grow over the whole test, so the loop below compares counts from before
  // and after a put.
  const auto gets = [&server] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" ? 1 : 0;
    return n;
  };

  // A wrong hash: the object is deleted again.
  auto wrong = put(*provider, "objects/ab/x", "bytes",
                   {.expected_hash = test::blake3_of(bytes_of("other"))});
  // The hash is of other bytes than those sent. The message does not speak of a read-back, which
  // separates this case from the altered object further down.
  EXPECT_EQ(wrong.error(), ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  EXPECT_TRUE(bucket->objects.empty());

  // Below 4 MiB a good put is read back; at 4 MiB it is not.
  for (const std::size_t size : {std::size_t{4'194'303}, std::size_t{4'194'304}}) {
    const std::string body(size, 'z');
    const std::size_t before = gets();
    auto ok =
        put(*provider, "objects/big", body, {.expected_hash = test::blake3_of(bytes_of(body))});
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->size, size);
    EXPECT_EQ(gets() - before, size < 4'194'304 ? 1u : 0u) << size;
  }

  // What was stored differs from what was sent: the read-back catches it and deletes it.
  bucket->corrupt = true;
  auto altered =
      put(*provider, "objects/cd/y", "good", {.expected_hash = test::blake3_of(bytes_of("good"))});
  // The hash given fits the bytes sent, so the put itself finds nothing wrong and the mismatch can
  // come from the read-back alone.
  EXPECT_EQ(altered.error(), ProviderError::integrity_mismatch(
                                 "ciphertext hash mismatch on read-back verification"));
  EXPECT_FALSE(bucket->objects.contains("/bk/p/objects/cd/y"));
}

TEST_F(S3ProviderScripted, HealthCheckReports) {
  // The verdict on create-only writes comes from racing writers: a store that refuses a create-
  // only write made after another has finished, but lets writers at the same time all win, is
  // not atomic.
  constexpr std::string_view kNotAtomic =
      "s3 bucket is reachable and writable, but it lets several create-only writes of one name "
      "succeed";
  // A 403 or 404 to the bucket's HEAD still counts as reachable, since something answered; the 500
  // does not. Writability is judged by the test PUT, which is why the second row is writable in
  // spite of its 403. The last two rows leave create_only_atomic unset, as no verdict on racing
  // writers is reached.
  const struct {
    unsigned head_bucket;
    unsigned put;
    test::CreateOnly create_only;
    HealthReport expected;
  } rows[] = {
      {200,
       200,
       test::CreateOnly::kDecides,
       {true, true, "s3 bucket is reachable and writable", true}},
      {403, 200, test::CreateOnly::kIgnores, {true, true, std::string(kNotAtomic), false}},
      {200, 200, test::CreateOnly::kChecksThenWrites, {true, true, std::string(kNotAtomic), false}},
      {404,
       403,
       test::CreateOnly::kDecides,
       {true, false, "s3 bucket is reachable but not writable"}},
      {500,
       200,
       test::CreateOnly::kDecides,
       {false, false, "s3 head-bucket responded with 500 Internal Server Error"}},
  };
  for (const auto& row : rows) {
    // Declared before the server, whose handler refers to it, so it is destroyed after the server
    // has gone.
    test::CreateOnlyStore store(row.create_only, 200);
    TestHttpServer server([&row, &store](const ReceivedRequest& r) {
      // The bucket's own path is "/bk" without a final slash, which tells this HEAD from one for
      // an object. The fixed PUT status is tested before the store, so a refused write does not
      // reach it.
      if (r.method == "HEAD" && path_of(r) == "/bk") return reply(row.head_bucket);
      if (r.method == "PUT" && row.put != 200) return reply(row.put);
      if (r.method == "PUT") return store.put(r, path_of(r));
      return reply(200);
    });
    auto report = run(provider_for(server)->health_check());
    // Trouble with the store is told in the report and not as an error of the call, so even the
    // 500 row has a value here.
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->reachable, row.expected.reachable) << row.head_bucket;
    EXPECT_EQ(report->writable, row.expected.writable) << row.head_bucket;
    EXPECT_EQ(report->message, row.expected.message) << row.head_bucket;
    EXPECT_EQ(report->create_only_atomic, row.expected.create_only_atomic) << row.head_bucket;
    // Leaves out the rows where no complete probe took place. The rows that pass have
    // create_only_atomic set, which the dereference below relies on.
    if (row.put == 200 && row.head_bucket < 500) {
      // The probes went under the prefix and were removed again.
      std::set<std::string> written, removed;
      for (const ReceivedRequest& r : server.requests()) {
        if (r.method == "PUT") written.insert(path_of(r));
        if (r.method == "DELETE") removed.insert(path_of(r));
      }
      // The first round with more than one winner is the last.
      EXPECT_EQ(written.size(),
                1 + (*row.expected.create_only_atomic ? remote::kCreateOnlyRounds : 1));
      // std::ranges::includes needs both sides sorted, which std::set provides. It checks that
      // each written path was deleted and allows further deletes.
      EXPECT_TRUE(std::ranges::includes(removed, written));
      for (const std::string& path : written) EXPECT_TRUE(path.starts_with("/bk/p/.health-"));
    }
  }
  // Here nothing answers at all, in contrast to the 500 above, and the message says so. The check
  // still returns a report instead of an error.
  auto unreachable = make_provider(
      config_for("http://127.0.0.1:" + std::to_string(base::testing::unused_loopback_port()), "bk",
                 ""),
      runtime_.executor());
  auto report = run(unreachable->health_check());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->message, "s3 endpoint is unreachable");
  EXPECT_FALSE(report->reachable);
}

TEST_F(S3ProviderScripted, UsageStopsCountingPastTenThousandObjects) {
  // The two counts stand on either side of the limit. Past it the usage is reported as unknown
  // rather than as a partial sum that would look exact.
  for (const std::size_t objects : {std::size_t{10'000}, std::size_t{10'001}}) {
    TestHttpServer server([objects](const ReceivedRequest& r) {
      // The token is simply the number of the next page, so the handler needs no state.
      // "continuation-token=" is 19 characters long, and stoul stops at the "&" that may follow
      // the number.
      const auto at = r.target.find("continuation-token=");
      const std::size_t page = at == std::string::npos ? 0 : std::stoul(r.target.substr(at + 19));
      const std::size_t first = page * 1000;
      const std::size_t last = std::min(objects, first + 1000);
      std::string body = "<ListBucketResult>";
      for (std::size_t i = first; i < last; ++i) {
        body += "<Contents><Key>p/k" + std::to_string(i) +
                "</Key><LastModified>t</LastModified><ETag>e</ETag><Size>2</Size></Contents>";
      }
      // A token is sent while objects remain. With 10,000 objects the tenth page (number 9) ends
      // at 10,000 and has none; with 10,001 it still points to page 10, which holds the last
      // object.
      if (last < objects) {
        body += "<NextContinuationToken>" + std::to_string(page + 1) + "</NextContinuationToken>";
      }
      return reply(200, body + "</ListBucketResult>");
    });
    auto usage = run(provider_for(server)->get_usage());
    ASSERT_TRUE(usage.has_value()) << usage.error();
    // 10,000 objects of 2 bytes each make 20,000.
    EXPECT_EQ(usage->used_bytes,
              objects == 10'000 ? std::optional<std::uint64_t>(20'000) : std::nullopt);
    EXPECT_FALSE(usage->quota_bytes.has_value());
  }
}

TEST(S3Provider, ConfigurationCheckAndCapabilities) {
  base::runtime::Runtime runtime{1, 1};
  // Builds a provider and asks it to judge its own configuration. make_provider accepts a bad
  // configuration without complaint, so the fault surfaces in validate_configuration.
  const auto check = [&runtime](std::string endpoint, bool allow_http, std::string bucket = "b") {
    S3Config config = config_for(std::move(endpoint), std::move(bucket), "");
    config.allow_http_dev = allow_http;
    return make_provider(std::move(config), runtime.executor())->validate_configuration();
  };
  const ProviderError plain_http = ProviderError::network_denied(
      "s3 endpoint must use https, or http to a loopback host with allow_http_dev enabled");
  EXPECT_TRUE(check("http://localhost:9000", true).has_value());
  EXPECT_TRUE(check("http://LOCALHOST:9000", true).has_value());
  EXPECT_TRUE(check("http://127.1.2.3", true).has_value());
  EXPECT_EQ(check("http://localhost:9000", false).error(), plain_http);
  // A private network address is not loopback, so plain http to it is refused even with the
  // development switch on.
  EXPECT_EQ(check("http://10.0.0.1", true).error(), plain_http);
  EXPECT_TRUE(check("https://s3.example.com", false).has_value());
  // Another scheme gets its own message, because turning on allow_http_dev would not help there.
  EXPECT_EQ(check("ftp://s3.example.com", true).error(),
            ProviderError::network_denied("s3 endpoint must use http or https"));
  EXPECT_EQ(check("https://s3.example.com", false, "").error(),
            ProviderError::internal("s3 bucket name must not be empty"));
  // The reason text is the one bucket_address gives, so the address is worked out during
  // validation and not first at a request.
  EXPECT_EQ(check("https://s3.example.com", false, "..").error(),
            ProviderError::internal(
                "invalid s3 bucket configuration: bucket name is not a path segment"));

  const ProviderHandle provider =
      make_provider(config_for("https://s3.example.com", "b", ""), runtime.executor());
  // The flags are matched by position, so reordering the fields of ProviderCapabilities changes
  // what each value here stands for.
  EXPECT_EQ(provider->capabilities(),
            (ProviderCapabilities{true, true, false, true, true, false, false, false}));
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
