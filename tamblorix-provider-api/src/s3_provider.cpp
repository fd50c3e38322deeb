#include "tamblorix/provider_api/s3_provider.hpp"

#include <algorithm>
#include <chrono>

#include "remote_support.hpp"
#include "s3_address.hpp"
#include "s3_sign.hpp"
#include "s3_status.hpp"
#include "s3_uploads.hpp"
#include "s3_xml.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/http_rules.hpp"

namespace tamblorix::provider_api::s3 {

struct S3Provider::Request {
  std::string_view method{};
  const BucketAddress* address = nullptr;
  std::string path{};
  std::vector<NameValue> query{};
  std::vector<NameValue> signed_headers{};
  std::vector<NameValue> unsigned_headers{};
  std::optional<webdav::RequestBody> body{};
};

namespace {

using boost::asio::awaitable;
using remote::blake3_of;
using remote::probe_body;
using remote::report;
using HealthProbeId = contracts::ids::Id<struct HealthProbeTag>;

// g++ 12 cannot compile an initializer list (its backing array) inside a coroutine ("array used
// as initializer"), so the lists and texts the coroutines need are made here, outside them.
constexpr std::string_view kGet = "GET";
constexpr std::string_view kHead = "HEAD";
constexpr std::string_view kPut = "PUT";
constexpr std::string_view kPost = "POST";
constexpr std::string_view kDelete = "DELETE";

NameValue header(std::string_view name, std::string value) {
  return {std::string(name), std::move(value)};
}

std::vector<NameValue> one(std::string_view name, std::string value) {
  return {header(name, std::move(value))};
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

BodyView view_of(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The error of an answer the operation did not accept: status, Retry-After, host and the code of
// the error document in the body (read within the bound; an unreadable body counts as empty).
awaitable<ProviderError> unaccepted(webdav::HttpResponse response,
                                    std::optional<std::string_view> key) {
  const std::string host = response.host.empty() ? std::string("unknown-host") : response.host;
  UnacceptedResponse facts{.status = response.status,
                           .retry_after_ms = webdav::parse_retry_after_ms(response.headers),
                           .host = host};
  auto body = co_await bytes_from_stream(std::move(response.body), kBodyBound);
  if (body) facts.code = parse_error_code(view_of(*body));
  co_return map_status(facts, key);
}

// A listing request of ListObjectsV2 for the full prefix.
std::vector<NameValue> list_query(std::string full_prefix, std::optional<std::string> token) {
  std::vector<NameValue> query = {
      {"list-type", "2"}, {"encoding-type", "url"}, {"prefix", std::move(full_prefix)}};
  if (token) query.push_back({"continuation-token", std::move(*token)});
  return query;
}

std::vector<NameValue> part_query(std::uint32_t part_number, const std::string& upload_id) {
  return {header("partNumber", std::to_string(part_number)), header("uploadId", upload_id)};
}


}  // namespace

S3Provider::S3Provider(S3Config config, boost::asio::any_io_executor executor)
    : config_(std::move(config)),
      signing_secret_(config_.secret_key),
      client_(std::make_unique<webdav::HttpClient>(
          std::move(executor),
          webdav::HttpClientOptions{.allow_loopback_http = config_.allow_http_dev})),
      uploads_(std::make_unique<InFlightUploads>()) {}

S3Provider::~S3Provider() = default;

Result<void> S3Provider::validate_configuration() const {
  switch (webdav::check_scheme(config_.endpoint, config_.allow_http_dev)) {
    case webdav::SchemeCheck::kAllowed:
      break;
    case webdav::SchemeCheck::kPlainHttpDenied:
      return std::unexpected(ProviderError::network_denied(
          "s3 endpoint must use https, or http to a loopback host with allow_http_dev enabled"));
    case webdav::SchemeCheck::kUnsupported:
      return std::unexpected(ProviderError::network_denied("s3 endpoint must use http or https"));
  }
  if (config_.bucket.empty()) {
    return std::unexpected(ProviderError::internal("s3 bucket name must not be empty"));
  }
  TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  return {};
}

Task<webdav::HttpResponse> S3Provider::send(Request request) {
  const PresignRequest presign_request{.method = request.method,
                                       .path = std::move(request.path),
                                       .query = std::move(request.query),
                                       .headers = request.signed_headers};
  const SigningCredentials credentials{.access_key = config_.access_key,
                                       .secret_key = signing_secret_.expose(),
                                       .region = config_.region};
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  webdav::HttpRequest http{.method = std::string(request.method),
                           .url = presign(*request.address, presign_request, credentials, now),
                           .headers = {},
                           .body = std::move(request.body)};
  // A signed header must travel with exactly the value that was signed.
  for (NameValue& header : request.signed_headers) {
    http.headers.add(std::move(header.name), std::move(header.value));
  }
  for (NameValue& header : request.unsigned_headers) {
    http.headers.add(std::move(header.name), std::move(header.value));
  }
  co_return co_await client_->send(std::move(http));
}

Task<webdav::HttpResponse> S3Provider::send_expecting_success(Request request,
                                                              std::optional<std::string_view> key) {
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return answer;
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

Task<HealthReport> S3Provider::health_check() {
  const auto address = bucket_address(config_.endpoint, config_.bucket, config_.path_style);
  if (!address) co_return report(false, false, "s3 bucket configuration is invalid");
  Request request{.method = kHead, .address = &*address, .path = address->base_path};
  auto head = co_await send(std::move(request));
  if (!head) co_return report(false, false, "s3 endpoint is unreachable");
  const unsigned status = head->status;
  if (!is_success(status) && status != 403 && status != 404) {
    co_return report(false, false, "s3 head-bucket responded with " + status_text(status));
  }
  const std::string probe = ".health-" + HealthProbeId::generate().to_string();
  auto written = co_await put_object(probe, probe_body(), std::nullopt, {});
  if (!written) co_return report(true, false, "s3 bucket is reachable but not writable");
  auto removed = co_await delete_object(probe);
  (void)removed;  // a probe left behind is harmless
  co_return report(true, true, "s3 bucket is reachable and writable");
}

Task<ListPage> S3Provider::list_page(const BucketAddress& address, std::string full_prefix,
                                     std::optional<std::string> token) {
  Request request{.method = kGet,
                  .address = &address,
                  .path = address.base_path,
                  .query = list_query(std::move(full_prefix), std::move(token))};
  auto response = co_await send_expecting_success(std::move(request), std::nullopt);
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  auto page = parse_list_objects_v2(view_of(bytes));
  if (!page) {
    co_return std::unexpected(
        ProviderError::internal("failed to parse s3 list-objects-v2 response"));
  }
  co_return std::move(*page);
}

Task<ObjectListing> S3Provider::list_objects(std::string prefix,
                                             std::optional<std::string> continuation_token) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  auto fetched =
      co_await list_page(address, full_key(config_.prefix, prefix), std::move(continuation_token));
  ListPage page = CO_TRY(std::move(fetched));
  ObjectListing listing;
  for (ListedObject& listed : page.contents) {
    std::string key = webdav::percent_decode(listed.key);
    // Only keys under the provider's prefix are ours; the server may list others.
    if (!key.starts_with(config_.prefix)) continue;
    key.erase(0, config_.prefix.size());
    listing.objects.push_back({std::move(key), std::move(listed.etag), listed.size});
  }
  listing.continuation_token = std::move(page.next_continuation_token);
  co_return listing;
}

Task<ByteStream> S3Provider::get_object(std::string key) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  Request request{.method = kGet, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  if (is_success(answer.status)) co_return std::move(answer.body);
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

Task<ByteStream> S3Provider::get_object_range(std::string key, std::uint64_t start,
                                              std::uint64_t end) {
  if (end == start) co_return stream_from_bytes({});
  if (end < start)
    co_return std::unexpected(ProviderError::internal("invalid byte range for object"));
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
  Request request{.method = kGet,
                  .address = &address,
                  .path = std::move(path),
                  .unsigned_headers = one("range", std::move(range))};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 206) co_return std::move(answer.body);
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  // Also a 200 (the server ignored the range): the bytes would not be the ones asked for.
  co_return std::unexpected(ProviderError::unsupported("range reads"));
}

Task<ObjectMeta> S3Provider::head_object(std::string key) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  Request request{.method = kHead, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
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

Task<PutResult> S3Provider::put_object(std::string key, ByteStream body,
                                       std::optional<std::uint64_t> content_length,
                                       PutOptions options) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  if (options.if_absent) {
    auto existing = co_await head_object(key);
    if (existing) co_return std::unexpected(ProviderError::conflict("object already exists"));
    if (existing.error().kind() != ProviderErrorKind::kObjectNotFound) {
      co_return std::unexpected(std::move(existing).error());
    }
  }

  const auto tap = webdav::HashTap::create();
  Request request{
      .method = kPut,
      .address = &address,
      .path = std::move(path),
      // The length, when known, goes out as Content-Length: S3 refuses uploads of
      // unknown length (chunked) outright.
      .body = webdav::RequestBody::from_stream(tap->wrap_stream(std::move(body)), content_length)};
  if (options.if_absent) request.signed_headers = one("if-none-match", "*");
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));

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
  const PutResult result{.etag = visible_header_value(answer.headers.first("ETag")), .size = count};
  if (!options.expected_hash) co_return result;
  if (*options.expected_hash != digest) {
    auto removed = co_await delete_object(key);
    (void)removed;
    co_return std::unexpected(ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  }
  if (count >= kReadBackBelow) co_return result;

  // A small object is read back: the digest above covers what was sent, not what was stored.
  auto stored = co_await get_object(key);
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

Task<void> S3Provider::delete_object(std::string key) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  auto existing = co_await head_object(key);
  CO_TRY(std::move(existing));
  Request request{.method = kDelete, .address = &address, .path = std::move(path)};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return Result<void>{};
  ProviderError error = co_await unaccepted(std::move(answer), key);
  co_return std::unexpected(std::move(error));
}

Task<void> S3Provider::copy_object(std::string source_key, std::string destination_key) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string source = CO_TRY(copy_source(config_.bucket, full_key(config_.prefix, source_key)));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, destination_key)));
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .signed_headers = one("x-amz-copy-source", std::move(source))};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(source_key));
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), source_key);
    co_return std::unexpected(std::move(error));
  }
  // A copy can fail after the server has sent its 200: the error then is the body.
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  if (const auto code = parse_error_code(view_of(bytes))) {
    co_return std::unexpected(copy_late_error(*code, source_key));
  }
  co_return Result<void>{};
}

Task<MultipartUpload> S3Provider::begin_multipart_upload(std::string key) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, key)));
  Request request{
      .method = kPost, .address = &address, .path = std::move(path), .query = one("uploads", "")};
  auto response = co_await send_expecting_success(std::move(request), key);
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes bytes = CO_TRY(std::move(body));
  auto upload_id = parse_upload_id(view_of(bytes));
  if (!upload_id) {
    co_return std::unexpected(
        ProviderError::internal("failed to parse s3 create-multipart-upload response"));
  }
  uploads_->begin(*upload_id);
  co_return MultipartUpload{.upload_id = std::move(*upload_id), .key = std::move(key)};
}

Task<UploadedPart> S3Provider::upload_part(MultipartUpload upload, std::uint32_t part_number,
                                           SharedBytes bytes) {
  if (part_number > kMaxPartNumber) {
    co_return std::unexpected(
        ProviderError::unsupported("part_number exceeds s3's multipart limit of 65535"));
  }
  if (!bytes) bytes = std::make_shared<const Bytes>();
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, upload.key)));
  const std::uint64_t size = bytes->size();
  Request request{.method = kPut,
                  .address = &address,
                  .path = std::move(path),
                  .query = part_query(part_number, upload.upload_id),
                  .body = webdav::RequestBody::from_bytes(std::move(bytes))};
  auto response = co_await send_expecting_success(std::move(request), upload.key);
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  uploads_->record(upload.upload_id, part_number, size);
  co_return UploadedPart{.etag = visible_header_value(answer.headers.first("ETag")),
                         .part_number = part_number};
}

Task<PutResult> S3Provider::complete_multipart_upload(MultipartUpload upload,
                                                      std::vector<UploadedPart> parts) {
  auto document = completion_document(std::move(parts));
  if (!document) {
    uploads_->forget(upload.upload_id);
    co_return std::unexpected(std::move(document).error());
  }
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, upload.key)));
  auto bytes = std::make_shared<const Bytes>(document->begin(), document->end());
  Request request{.method = kPost,
                  .address = &address,
                  .path = std::move(path),
                  .query = one("uploadId", upload.upload_id),
                  .unsigned_headers = one("content-type", "application/xml"),
                  .body = webdav::RequestBody::from_bytes(std::move(bytes))};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  if (!is_success(answer.status)) {
    ProviderError error = co_await unaccepted(std::move(answer), upload.key);
    uploads_->forget(upload.upload_id);
    co_return std::unexpected(std::move(error));
  }
  // The server may fail the assembly after its 200: the error then is the body.
  auto body = co_await bytes_from_stream(std::move(answer.body), kBodyBound);
  const Bytes result = CO_TRY(std::move(body));
  if (const auto code = parse_error_code(view_of(result))) {
    uploads_->forget(upload.upload_id);
    co_return std::unexpected(complete_late_error(*code));
  }
  co_return PutResult{.etag = parse_complete_etag(view_of(result)),
                      .size = uploads_->take_total(upload.upload_id)};
}

Task<void> S3Provider::abort_multipart_upload(MultipartUpload upload) {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::string path = CO_TRY(address.object_path(full_key(config_.prefix, upload.key)));
  Request request{.method = kDelete,
                  .address = &address,
                  .path = std::move(path),
                  .query = one("uploadId", upload.upload_id)};
  auto response = co_await send(std::move(request));
  webdav::HttpResponse answer = CO_TRY(std::move(response));
  uploads_->forget(upload.upload_id);
  // 404: the server no longer knows the upload, which is what aborting asks for.
  if (answer.status == 404 || is_success(answer.status)) co_return Result<void>{};
  ProviderError error = co_await unaccepted(std::move(answer), upload.key);
  co_return std::unexpected(std::move(error));
}

Task<UsageReport> S3Provider::get_usage() {
  const BucketAddress address =
      CO_TRY(bucket_address(config_.endpoint, config_.bucket, config_.path_style));
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  std::optional<std::string> token;
  while (true) {
    auto fetched = co_await list_page(address, config_.prefix, std::move(token));
    ListPage page = CO_TRY(std::move(fetched));
    for (const ListedObject& listed : page.contents) total += listed.size;
    count += page.contents.size();
    // Past the limit a figure would cost a walk through the whole bucket.
    if (count > kUsageObjectLimit) co_return UsageReport{std::nullopt, std::nullopt};
    if (!page.next_continuation_token) co_return UsageReport{total, std::nullopt};
    token = std::move(page.next_continuation_token);
  }
}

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
