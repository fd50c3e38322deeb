/*
 * Carries out object storage operations as signed S3 requests over one HTTP client. Each operation
 * builds the bucket address afresh, turns the caller's key into an encoded path, fills a Request
 * and hands it to send, which signs and transmits it. Answers are judged by status first; those
 * without a meaning of their own go through unaccepted, which turns status and error body into a
 * ProviderError. Uploads and deletions also call head_object, and uploads use get_object and
 * delete_object to verify and clean up.
 */
#include "s3_provider.hpp"

#include <chrono>
#include <memory>

#include "http_rules.hpp"
#include "http_secrets.hpp"
#include "http_status.hpp"
#include "range_answer.hpp"
#include "remote_support.hpp"
#include "s3_status.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/key_rule.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using boost::asio::awaitable;
using http::content_length_value;
using http::is_success;
using http::visible_header_value;
using remote::blake3_of;

// A listing request of ListObjectsV2 for the full prefix.
std::vector<NameValue> list_query(std::string full_prefix, std::optional<std::string> token) {
  // Asks for percent-encoded keys, since XML cannot carry every character a key may hold. A server
  // may ignore this, so list_objects looks at url_encoded_keys in the answer before it decodes.
  std::vector<NameValue> query = {
      {"list-type", "2"}, {"encoding-type", "url"}, {"prefix", std::move(full_prefix)}};
  if (token) query.push_back({"continuation-token", std::move(*token)});
  return query;
}

}  // namespace

std::vector<NameValue> one(std::string_view name, std::string value) {
  return {{std::string(name), std::move(value)}};
}

BodyView view_of(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Reads at most a bounded error body to find the S3 error code. If that read fails, the failure is
// dropped and the mapping works from status, retry delay and host alone, so the caller still
// learns about the original refusal.
awaitable<ProviderError> unaccepted(http::HttpResponse response,
                                    std::optional<std::string_view> key) {
  const std::string host(http::host_or_unknown(response.host));
  UnacceptedResponse facts{.status = response.status,
                           .retry_after_ms = http::parse_retry_after_ms(response.headers),
                           .host = host};
  auto body = co_await bytes_from_stream(std::move(response.body), kBodyBound);
  if (body) facts.code = parse_error_code(view_of(*body));
  co_return map_status(facts, key);
}

ProviderHandle make_provider(S3Config config, boost::asio::any_io_executor executor) {
  return std::make_shared<S3Provider>(std::move(config), std::move(executor));
}

// The later initializers read config_, not the parameter, which has been moved from by then.
// config_ must therefore stay declared before signing_secret_ and client_ in the class.
S3Provider::S3Provider(S3Config config, boost::asio::any_io_executor executor)
    : config_(std::move(config)),
      signing_secret_(base::SecretBytes::copy_of(config_.secret_key.span())),
      client_(std::move(executor),
              http::HttpClientOptions{.allow_localhost_http_dev = config_.allow_http_dev}) {}

// The address is recomputed on each call and nothing is cached, so a configuration that cannot
// form one makes each operation fail before it sends anything.
Result<BucketAddress> S3Provider::bucket() const {
  return bucket_address(config_.endpoint, config_.bucket, config_.path_style);
}

// Two checks apply: check_key to the caller's key alone, then check_object_key to prefix and key
// joined, since the prefix can add segments of its own. Base path "/b/", prefix "p/" and key "a"
// give "/b/p/a".
Result<std::string> S3Provider::object_path(const BucketAddress& address,
                                            std::string_view key) const {
  TRY(check_key(key));
  return address.object_path(full_key(config_.prefix, key));
}

// Sends nothing. The scheme is checked before the address is built, because bucket_address accepts
// plain http for any host, whereas this check also considers allow_http_dev. The operations do not
// call this method themselves.
Result<void> S3Provider::validate_configuration() const {
  switch (http::check_scheme(config_.endpoint, config_.allow_http_dev)) {
    case http::SchemeCheck::kAllowed:
      break;
    case http::SchemeCheck::kPlainHttpDenied:
      return std::unexpected(ProviderError::network_denied(
          "s3 endpoint must use https, or http to a loopback host with allow_http_dev enabled"));
    case http::SchemeCheck::kUnsupported:
      return std::unexpected(ProviderError::network_denied("s3 endpoint must use http or https"));
  }
  if (config_.bucket.empty()) {
    return std::unexpected(ProviderError::internal("s3 bucket name must not be empty"));
  }
  TRY(bucket());
  return {};
}

// request.address is a plain pointer, so the caller's BucketAddress must live until this coroutine
// finishes. The operations ensure that by keeping it as a local across their co_await. A Result
// with a value means only that an answer arrived; its status may still be an error.
Task<http::HttpResponse> S3Provider::send(Request request) {
  const PresignRequest presign_request{.method = request.method,
                                       .path = std::move(request.path),
                                       .query = std::move(request.query),
                                       .headers = request.signed_headers};
  const SigningCredentials credentials{.access_key = config_.access_key,
                                       .secret_key = http::text_of(signing_secret_),
                                       .region = config_.region};
  // Signature Version 4 timestamps have a resolution of one second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // presign must run before the loops below, which move the header names and values out of
  // `request`. The signature travels in the URL, so unsigned headers can be added afterwards
  // without invalidating it.
  http::HttpRequest outgoing{.method = std::string(request.method),
                             .url = presign(*request.address, presign_request, credentials, now),
                             .headers = {},
                             .body = std::move(request.body)};
  // A signed header must travel with exactly the value that was signed.
  for (NameValue& header : request.signed_headers) {
    outgoing.headers.add(std::move(header.name), std::move(header.value));
  }
  for (NameValue& header : request.unsigned_headers) {
    outgoing.headers.add(std::move(header.name), std::move(header.value));
  }
  co_return co_await client_.send(std::move(outgoing));
}

// Combines send with the success test, for callers that give no status a special meaning. The body
// of a successful answer is still unread when it is returned.
Task<http::HttpResponse> S3Provider::send_expecting_success(Request request,
                                                            std::optional<std::string_view> key) {
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return answer;
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

// Works on bucket_path, not base_path, because the request addresses the bucket itself. There is
// no object key to report, hence nullopt. The page is collected in memory up to kBodyBound before
// parsing, so a failed read is reported separately from a malformed document.
Task<ListPage> S3Provider::list_page(const BucketAddress& address, std::string full_prefix,
                                     std::optional<std::string> token) {
  Request request{.method = kGet,
                  .address = &address,
                  .path = address.bucket_path,
                  .query = list_query(std::move(full_prefix), std::move(token))};
  auto response = co_await send_expecting_success(std::move(request), std::nullopt);
  http::HttpResponse answer = CO_TRY(std::move(response));
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  auto page = parse_list_objects_v2(view_of(bytes));
  if (!page) {
    co_return std::unexpected(
        ProviderError::internal("failed to parse s3 list-objects-v2 response"));
  }
  co_return std::move(*page);
}

// Returns one page of keys as callers know them, without the configured prefix. Entries that
// cannot be used are skipped silently instead of failing the page, so one foreign object does not
// block the listing.
Task<ObjectListing> S3Provider::list_objects(std::string prefix,
                                             std::optional<std::string> continuation_token) {
  const BucketAddress address = CO_TRY(bucket());
  auto fetched =
      co_await list_page(address, full_key(config_.prefix, prefix), std::move(continuation_token));
  ListPage page = CO_TRY(std::move(fetched));
  ObjectListing listing;
  for (ListedObject& listed : page.contents) {
    // A key with a control character (a NUL, a line break) is no key of ours, nor one whose
    // bytes are not UTF-8 (decoded leniently, it would name another object).
    if (!page.url_encoded_keys && !http::is_listable_name(listed.key)) continue;
    std::optional<std::string> decoded = page.url_encoded_keys
                                             ? http::percent_decode_name(listed.key)
                                             : std::optional<std::string>(std::move(listed.key));
    if (!decoded) continue;
    std::string key = std::move(*decoded);
    // Only keys under the provider's prefix are ours; the server may list others.
    if (!key.starts_with(config_.prefix)) continue;
    // The key rule applies to the caller's form of the key, so the prefix has to go first: with
    // prefix "p/", the listed "p/a" becomes "a".
    key.erase(0, config_.prefix.size());
    // A key the key rule refuses (written by another client) is no key any operation takes.
    if (!is_valid_key(key)) continue;
    listing.objects.push_back({std::move(key), std::move(listed.etag), listed.size});
  }
  // The token is passed on even if every entry was skipped. A page can thus be empty while more
  // follow, and only an absent token marks the end.
  listing.continuation_token = std::move(page.next_continuation_token);
  co_return listing;
}

// The body is handed over as a stream, not collected, so an error during the transfer reaches the
// reader through the stream after this call has succeeded. A 404 is reported from the status
// alone, without reading the error body.
Task<ByteStream> S3Provider::get_object(std::string key) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  Request request{.method = kGet, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  if (is_success(answer.status)) co_return std::move(answer.body);
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

// The range is half open. An empty one is answered locally, before the configuration or the key is
// looked at. For start 10 and end 20 the answer must name bytes 10 to 19, and its body must then
// carry exactly 10 bytes.
Task<ByteStream> S3Provider::get_object_range(std::string key, std::uint64_t start,
                                              std::uint64_t end) {
  if (end == start) co_return stream_from_bytes({});
  if (end < start)
    co_return std::unexpected(ProviderError::internal("invalid byte range for object"));
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  // The range goes among the unsigned headers: it is sent, but the signature does not cover it.
  Request request{.method = kGet,
                  .address = &address,
                  .path = std::move(path),
                  .unsigned_headers = one("range", http::range_header(start, end))};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  // Also a 200 (the server ignored the range), or a 206 of another range: the bytes would not
  // be the ones asked for.
  if (answer.status != 206 ||
      !remote::content_range_matches(answer.headers.first("Content-Range"), start, end)) {
    co_return std::unexpected(ProviderError::unsupported("range reads"));
  }
  co_return remote::exact_length(std::move(answer.body), end - start);
}

// The metadata comes from the headers alone. An answer to HEAD has no body, so on failure
// unaccepted finds no S3 error code and the mapping has to rely on the status.
Task<ObjectMeta> S3Provider::head_object(std::string key) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  Request request{.method = kHead, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), key);
    co_return std::unexpected(std::move(error));
  }
  co_return ObjectMeta{
      .key = key,
      .etag = visible_header_value(answer.headers.first("ETag")),
      .size = content_length_value(answer.headers.first("Content-Length")),
  };
}

// Uploads in up to three phases: an optional existence check, the upload itself, and verification
// if the caller gave a hash. The body is consumed once and never resent, so a failure after the
// request has started cannot be retried from here.
Task<PutResult> S3Provider::put_object(std::string key, ByteStream body,
                                       std::optional<std::uint64_t> content_length,
                                       PutOptions options) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  // This early check spares sending the body when the object is already there. It cannot settle a
  // race, as another writer may create the key right after it; the If-None-Match header below
  // leaves that decision to the server. Any error except not-found stops the upload.
  if (options.if_absent) {
    auto existing = co_await head_object(key);
    if (existing) co_return std::unexpected(ProviderError::conflict("object already exists"));
    if (existing.error().kind() != ProviderErrorKind::kObjectNotFound) {
      co_return std::unexpected(std::move(existing).error());
    }
  }

  // The tap sees the bytes while the client pulls them from the wrapped stream, so its count and
  // digest are complete only once the upload is over. finalize is therefore called after the
  // answer has been accepted.
  const auto tap = HashTap::create();
  Request request{
      .method = kPut,
      .address = &address,
      .path = std::move(path),
      // The length, when known, goes out as Content-Length: S3 refuses uploads of
      // unknown length (chunked) outright.
      .body = http::RequestBody::from_stream(tap->wrap_stream(std::move(body)), content_length)};
  if (options.if_absent) request.signed_headers = one("if-none-match", "*");
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));

  // The server found the key taken, which is how a writer that passed the early check but lost the
  // race learns of it.
  if (answer.status == 412)
    co_return std::unexpected(ProviderError::conflict("object already exists"));
  if (options.if_absent && (answer.status == 400 || answer.status == 501)) {
    // The server did not understand If-None-Match: the key may or may not be taken.
    co_return std::unexpected(ProviderError::unsupported("conditional writes (If-None-Match)"));
  }
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), key);
    co_return std::unexpected(std::move(error));
  }

  const auto [count, digest] = tap->finalize();
  // The size is the number of bytes that went through the tap, not the content_length the caller
  // announced.
  const PutResult result{.etag = visible_header_value(answer.headers.first("ETag")), .size = count};
  if (!options.expected_hash) co_return result;
  // The object is already stored at this point, so it is removed again. The outcome of the removal
  // is ignored: the caller must see the hash mismatch, not a secondary delete error, and the
  // object may remain if the removal failed.
  if (*options.expected_hash != digest) {
    auto removed = co_await delete_object(key);
    (void)removed;
    co_return std::unexpected(ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  }
  // Objects of kReadBackBelow bytes or more are accepted on the digest of the sent bytes alone,
  // which avoids downloading them again.
  if (count >= kReadBackBelow) co_return result;

  // A small object is read back: the digest above covers what was sent, not what was stored.
  auto stored = co_await get_object(key);
  // A read-back can fail on opening, during the transfer or in the comparison. All three end up in
  // `failure` so that they share the one removal below; an object that could not be verified is
  // treated like a wrong one.
  std::optional<ProviderError> failure;
  if (stored) {
    auto bytes = co_await bytes_from_stream(std::move(*stored), kBodyBound);
    if (!bytes) {
      failure = std::move(bytes).error();
    } else if (blake3_of(*bytes) != *options.expected_hash) {
      failure =
          ProviderError::integrity_mismatch("ciphertext hash mismatch on read-back verification");
    }
  } else {
    failure = std::move(stored).error();
  }
  if (!failure) co_return result;
  auto removed = co_await delete_object(key);
  (void)removed;
  co_return std::unexpected(std::move(*failure));
}

// S3 answers a DELETE of a missing key with success, so head_object runs first and its not-found
// error is returned. The two requests are not atomic: an object that vanishes between them is
// still reported as deleted.
Task<void> S3Provider::delete_object(std::string key) {
  const BucketAddress address = CO_TRY(bucket());
  std::string path = CO_TRY(object_path(address, key));
  auto existing = co_await head_object(key);
  CO_TRY(std::move(existing));
  Request request{.method = kDelete, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return Result<void>{};
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

Task<void> S3Provider::copy_object(std::string source_key, std::string destination_key) {
  const BucketAddress address = CO_TRY(bucket());
  // copy_source only refuses empty keys and dot segments, so the caller's key rule is applied to
  // the source here. The destination gets the same check inside object_path.
  CO_TRY(check_key(source_key));
  std::string source = CO_TRY(copy_source(config_.bucket, full_key(config_.prefix, source_key)));
  std::string path = CO_TRY(object_path(address, destination_key));
  // The data does not pass through this process: the PUT has no body, and the signed header names
  // the object the server should copy. A 404 or another refusal is reported against the source
  // key.
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .signed_headers = one("x-amz-copy-source", std::move(source))};
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(source_key));
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), source_key);
    co_return std::unexpected(std::move(error));
  }
  // A copy can fail after the server has sent its 200: the error then is the body.
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  // Success is the absence of an error code, so a body in which none is found, including an empty
  // one, counts as a finished copy.
  if (const auto code = parse_error_code(view_of(bytes))) {
    co_return std::unexpected(copy_late_error(*code, source_key));
  }
  co_return Result<void>{};
}

// These are fixed values, not the result of probing. A particular server may still lack a feature,
// in which case get_object_range and conditional uploads return an unsupported error when used.
ProviderCapabilities S3Provider::capabilities() const {
  return {.range_reads = true,
          .read_after_write = true,
          .object_versioning = false,
          .etags = true,
          .multipart_uploads = true,
          .server_side_encryption = false,
          .object_locking = false,
          .presigned_urls = false};
}

}  // namespace tamblorix::provider_api::s3
