#include "tamblorix/provider_api/webdav_provider.hpp"

#include <mutex>
#include <set>
#include <span>

#include "remote_support.hpp"
#include "s3_status.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/http_rules.hpp"
#include "webdav_address.hpp"
#include "webdav_listing.hpp"
#include "webdav_multipart.hpp"
#include "webdav_multistatus.hpp"
#include "webdav_status.hpp"

namespace tamblorix::provider_api::webdav {

namespace {

using boost::asio::awaitable;
using remote::blake3_of;
using remote::probe_body;
using remote::report;
using UploadId = contracts::ids::Id<struct WebdavUploadTag>;
using HealthProbeId = contracts::ids::Id<struct WebdavHealthProbeTag>;

// g++ 12 cannot compile an initializer list inside a coroutine, so the texts and requests the
// coroutines need are made here, outside them.
constexpr std::string_view kGet = "GET";
constexpr std::string_view kHead = "HEAD";
constexpr std::string_view kPut = "PUT";
constexpr std::string_view kDelete = "DELETE";
constexpr std::string_view kMkcol = "MKCOL";
constexpr std::string_view kCopy = "COPY";

// Objects below this size are read back after an upload with an expected hash.
constexpr std::uint64_t kReadBackBelow = 4u << 20;
// The largest body read back whole.
constexpr std::uint64_t kReadBackBound = 8u << 20;

HttpRequest request_of(std::string_view method, std::string url) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  return request;
}

HttpRequest propfind_request(std::string url, std::string_view depth) {
  HttpRequest request = request_of("PROPFIND", std::move(url));
  request.headers.add("depth", std::string(depth));
  request.headers.add("content-type", std::string(kPropfindContentType));
  auto body = std::make_shared<const Bytes>(kPropfindBody.begin(), kPropfindBody.end());
  request.body = RequestBody::from_bytes(std::move(body));
  return request;
}

ProviderError status_error(const HttpResponse& response, std::optional<std::string_view> key) {
  const std::string host = response.host.empty() ? std::string("unknown-host") : response.host;
  return map_status(response.status, host, key, parse_retry_after_ms(response.headers));
}


std::span<const std::uint8_t> span_of(const SharedBytes& bytes) {
  if (!bytes) return {};
  return {bytes->data(), bytes->size()};
}

}  // namespace

struct WebdavProvider::Core {
  Core(WebdavConfig config_in, boost::asio::any_io_executor executor)
      : config(std::move(config_in)),
        client(std::move(executor),
               HttpClientOptions{.allow_loopback_http = config.allow_localhost_http_dev}),
        address(DavAddress::create(config.base_url.buffer(), config.root_path)),
        authorization(basic_authorization(config.username, config.password.expose())) {}

  Result<std::string> object_url(std::string_view key) const {
    if (!address) return std::unexpected(address.error());
    return address->object_url(key);
  }
  Result<std::string> collection_url(std::string_view path) const {
    if (!address) return std::unexpected(address.error());
    return address->collection_url(path);
  }

  // Every request carries the Basic credentials from the start, without waiting for a
  // challenge.
  awaitable<Result<HttpResponse>> send(HttpRequest request) {
    request.headers.add("authorization", std::string(authorization.expose()));
    co_return co_await client.send(std::move(request));
  }

  awaitable<Result<ByteStream>> get_object(std::string key) {
    std::string url = CO_TRY(object_url(key));
    HttpRequest request = request_of(kGet, std::move(url));
    auto response = co_await send(std::move(request));
    HttpResponse answer = CO_TRY(std::move(response));
    if (is_success(answer.status)) co_return std::move(answer.body);
    co_return std::unexpected(status_error(answer, key));
  }

  bool known_collection(const std::string& path) {
    const std::lock_guard lock(mutex);
    return created_collections.contains(path);
  }
  void remember_collection(std::string path) {
    const std::lock_guard lock(mutex);
    created_collections.insert(std::move(path));
  }
  void forget_collections() {
    const std::lock_guard lock(mutex);
    created_collections.clear();
  }

  WebdavConfig config;
  HttpClient client;
  Result<DavAddress> address;
  Secret authorization;
  std::mutex mutex;
  std::set<std::string> created_collections;  // guarded by mutex, never during a request
};

namespace {

// The parts of a multipart upload one after the other, each read from the server as it is
// needed; a part that cannot be read ends the stream with its error.
class PartsSource final : public ByteStreamSource {
 public:
  PartsSource(std::shared_ptr<WebdavProvider::Core> core, MultipartUpload upload,
              std::vector<std::uint32_t> order)
      : core_(std::move(core)), upload_(std::move(upload)), order_(std::move(order)) {}

  awaitable<StreamItem> next() override {
    while (true) {
      if (failed_) co_return std::nullopt;
      if (!current_) {
        if (index_ == order_.size()) co_return std::nullopt;
        auto opened =
            co_await core_->get_object(part_key(upload_.key, upload_.upload_id, order_[index_]));
        ++index_;
        if (!opened) {
          failed_ = true;
          co_return StreamItem(std::unexpected(std::move(opened).error()));
        }
        current_.emplace(std::move(*opened));
      }
      StreamItem item = co_await current_->next();
      if (!item) {
        current_.reset();
        continue;
      }
      if (!*item) failed_ = true;
      co_return item;
    }
  }

 private:
  std::shared_ptr<WebdavProvider::Core> core_;
  MultipartUpload upload_;
  std::vector<std::uint32_t> order_;
  std::size_t index_ = 0;
  std::optional<ByteStream> current_;
  bool failed_ = false;
};

}  // namespace

WebdavProvider::WebdavProvider(WebdavConfig config, boost::asio::any_io_executor executor)
    : core_(std::make_shared<Core>(std::move(config), std::move(executor))) {}

WebdavProvider::~WebdavProvider() = default;

Result<void> WebdavProvider::validate_configuration() const {
  const WebdavConfig& config = core_->config;
  if (!is_hierarchical(config.base_url.buffer())) {
    return std::unexpected(ProviderError::internal("webdav base_url must be a hierarchical URL"));
  }
  switch (check_scheme(config.base_url, config.allow_localhost_http_dev)) {
    case SchemeCheck::kAllowed:
      break;
    case SchemeCheck::kPlainHttpDenied:
      return std::unexpected(
          ProviderError::network_denied("webdav endpoint must use https, or http to a loopback "
                                        "host with allow_localhost_http_dev enabled"));
    case SchemeCheck::kUnsupported:
      return std::unexpected(
          ProviderError::network_denied("webdav endpoint must use http or https"));
  }
  return check_root_path(config.root_path);
}

Task<void> WebdavProvider::ensure_parent_collections(std::string key) {
  for (std::string& path : parent_collections(key)) {
    if (core_->known_collection(path)) continue;
    std::string url = CO_TRY(core_->collection_url(path));
    HttpRequest request = request_of(kMkcol, url);
    auto response = co_await core_->send(std::move(request));
    const HttpResponse answer = CO_TRY(std::move(response));
    // 405: the collection is already there (perhaps made by a concurrent write).
    if (!is_success(answer.status) && answer.status != 405) {
      // A server that loses a race of two MKCOLs may refuse the second one with another status
      // (Apache answers 403); the collection then exists all the same.
      auto exists = co_await collection_exists(std::move(url));
      if (!exists) co_return std::unexpected(status_error(answer, std::nullopt));
    }
    core_->remember_collection(std::move(path));
  }
  co_return Result<void>{};
}

awaitable<bool> WebdavProvider::collection_exists(std::string url) {
  HttpRequest request = propfind_request(std::move(url), kDepthSelf);
  auto response = co_await core_->send(std::move(request));
  if (!response || !is_success(response->status)) co_return false;
  auto parsed = co_await read_multistatus(std::move(response->body));
  co_return parsed && !parsed->empty() && parsed->front().is_collection;
}

Task<std::vector<DavChild>> WebdavProvider::propfind_children(std::string collection) {
  std::string url = CO_TRY(core_->collection_url(collection));
  HttpRequest request = propfind_request(std::move(url), kDepthChildren);
  auto response = co_await core_->send(std::move(request));
  HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::vector<DavChild>{};
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, std::nullopt));
  auto parsed = co_await read_multistatus(std::move(answer.body));
  const std::vector<DavEntry> entries = CO_TRY(std::move(parsed));
  co_return children_of(*core_->address, collection, entries);
}

Task<std::vector<WalkedObject>> WebdavProvider::walk_collections(std::string start,
                                                                 std::optional<std::size_t> limit) {
  ChildrenFetcher fetch = [this](std::string collection) {
    return propfind_children(std::move(collection));
  };
  co_return co_await webdav::walk_collections(start, limit, std::move(fetch));
}

Task<HealthReport> WebdavProvider::health_check() {
  auto root = core_->collection_url("");
  if (!root) {
    co_return report(false, false,
                     "webdav base_url/root_path is not a valid hierarchical location");
  }
  HttpRequest request = propfind_request(std::move(*root), kDepthSelf);
  auto response = co_await core_->send(std::move(request));
  if (!response) co_return report(false, false, "webdav endpoint is unreachable");
  if (!is_success(response->status)) {
    co_return report(false, false,
                     "webdav root responded with " + s3::status_text(response->status));
  }
  const std::string probe = ".health-" + HealthProbeId::generate().to_string();
  auto written = co_await put_object(probe, probe_body(), 5, {});
  if (!written) co_return report(true, false, "webdav root is reachable but not writable");
  auto removed = co_await delete_object(probe);
  (void)removed;  // a probe left behind is harmless
  co_return report(true, true, "webdav root is reachable and writable");
}

Task<ObjectListing> WebdavProvider::list_objects(std::string prefix,
                                                 std::optional<std::string> continuation_token) {
  auto walked = co_await walk_collections(std::string(listing_start(prefix)), std::nullopt);
  std::vector<WalkedObject> objects = CO_TRY(std::move(walked));
  co_return list_page(std::move(objects), prefix, continuation_token);
}

Task<ByteStream> WebdavProvider::get_object(std::string key) {
  auto stream = co_await core_->get_object(std::move(key));
  co_return stream;
}

Task<ByteStream> WebdavProvider::get_object_range(std::string key, std::uint64_t start,
                                                  std::uint64_t end) {
  if (end == start) co_return stream_from_bytes({});
  if (end < start) {
    co_return std::unexpected(ProviderError::internal("invalid byte range for object"));
  }
  std::string url = CO_TRY(core_->object_url(key));
  HttpRequest request = request_of(kGet, std::move(url));
  request.headers.add("range", range_header(start, end));
  auto response = co_await core_->send(std::move(request));
  HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 206) co_return std::move(answer.body);
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(key));
  // Also a 200 (the server ignored the range): the bytes would not be the ones asked for.
  co_return std::unexpected(ProviderError::unsupported("range reads"));
}

Task<ObjectMeta> WebdavProvider::head_object(std::string key) {
  std::string url = CO_TRY(core_->object_url(key));
  HttpRequest request = request_of(kHead, url);
  auto response = co_await core_->send(std::move(request));
  const HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) {
    co_return ObjectMeta{
        .key = key,
        .etag = s3::visible_header_value(answer.headers.first("ETag")),
        .size = s3::content_length_value(answer.headers.first("Content-Length")),
    };
  }
  if (answer.status != 405) co_return std::unexpected(status_error(answer, key));

  // The server does not allow HEAD: its PROPFIND of the resource itself tells the size.
  HttpRequest propfind = propfind_request(std::move(url), kDepthSelf);
  auto listed = co_await core_->send(std::move(propfind));
  HttpResponse listing = CO_TRY(std::move(listed));
  if (!is_success(listing.status)) co_return std::unexpected(status_error(listing, key));
  auto parsed = co_await read_multistatus(std::move(listing.body));
  const std::vector<DavEntry> entries = CO_TRY(std::move(parsed));
  if (entries.empty()) co_return std::unexpected(ProviderError::not_found(key));
  co_return ObjectMeta{
      .key = key, .etag = std::nullopt, .size = entries.front().content_length.value_or(0)};
}

Task<PutResult> WebdavProvider::put_object(std::string key, ByteStream body,
                                           std::optional<std::uint64_t> content_length,
                                           PutOptions options) {
  std::string url = CO_TRY(core_->object_url(key));
  if (options.if_absent) {
    auto existing = co_await head_object(key);
    if (existing) co_return std::unexpected(ProviderError::conflict("object already exists"));
    if (existing.error().kind() != ProviderErrorKind::kObjectNotFound) {
      co_return std::unexpected(std::move(existing).error());
    }
  }
  auto parents = co_await ensure_parent_collections(key);
  CO_TRY(std::move(parents));

  const auto tap = HashTap::create();
  HttpRequest request = request_of(kPut, std::move(url));
  if (options.if_absent) request.headers.add("if-none-match", "*");
  // The length goes out as Content-Length whenever the caller knows it: some servers refuse or
  // mishandle bodies of unknown length.
  request.body = RequestBody::from_stream(tap->wrap_stream(std::move(body)), content_length);
  auto response = co_await core_->send(std::move(request));
  const HttpResponse answer = CO_TRY(std::move(response));

  if (answer.status == 409) {
    // A parent collection vanished behind our back (another client removed it): everything
    // remembered may be stale. The body is spent, so the caller retries the whole put.
    core_->forget_collections();
    auto recreated = co_await ensure_parent_collections(key);
    CO_TRY(std::move(recreated));
    co_return std::unexpected(parent_collection_missing());
  }
  if (answer.status == 412) {
    co_return std::unexpected(ProviderError::conflict("object already exists"));
  }
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, key));

  const auto [count, digest] = tap->finalize();
  const PutResult result{.etag = s3::visible_header_value(answer.headers.first("ETag")),
                         .size = count};
  if (!options.expected_hash) co_return result;
  if (*options.expected_hash != digest) {
    auto removed = co_await delete_object(key);
    (void)removed;
    co_return std::unexpected(ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  }
  if (count >= kReadBackBelow) co_return result;

  // A small object is read back: the digest above covers what was sent, not what was stored.
  // Only a proven mismatch removes the object; a read-back that merely failed (a dropped
  // connection, a timeout) proves nothing about the stored bytes, which may well be right.
  auto stored = co_await core_->get_object(key);
  if (!stored) co_return std::unexpected(std::move(stored).error());
  auto bytes = co_await bytes_from_stream(std::move(*stored), kReadBackBound);
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  if (blake3_of(*bytes) == *options.expected_hash) co_return result;
  auto removed = co_await delete_object(key);
  (void)removed;
  co_return std::unexpected(
      ProviderError::integrity_mismatch("ciphertext hash mismatch on read-back verification"));
}

Task<void> WebdavProvider::delete_object(std::string key) {
  std::string url = CO_TRY(core_->object_url(key));
  HttpRequest request = request_of(kDelete, std::move(url));
  auto response = co_await core_->send(std::move(request));
  const HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return Result<void>{};
  co_return std::unexpected(status_error(answer, key));
}

Task<HttpResponse> WebdavProvider::send_copy(std::string source_url, std::string destination_url) {
  HttpRequest request = request_of(kCopy, std::move(source_url));
  request.headers.add("destination", std::move(destination_url));
  request.headers.add("overwrite", "T");
  co_return co_await core_->send(std::move(request));
}

Task<void> WebdavProvider::copy_object(std::string source_key, std::string destination_key) {
  const std::string source = CO_TRY(core_->object_url(source_key));
  const std::string destination = CO_TRY(core_->object_url(destination_key));
  auto response = co_await send_copy(source, destination);
  HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 409) {
    // The destination's collection is missing: make it and try once more.
    auto parents = co_await ensure_parent_collections(destination_key);
    CO_TRY(std::move(parents));
    auto again = co_await send_copy(source, destination);
    answer = CO_TRY(std::move(again));
  }
  if (is_success(answer.status)) co_return Result<void>{};
  if (answer.status == 404) co_return std::unexpected(ProviderError::not_found(source_key));
  if (answer.status != 405 && answer.status != 501) {
    co_return std::unexpected(status_error(answer, source_key));
  }
  // The server cannot copy: the bytes go through this provider instead.
  auto stream = co_await core_->get_object(source_key);
  ByteStream body = CO_TRY(std::move(stream));
  auto written = co_await put_object(destination_key, std::move(body), std::nullopt, {});
  CO_TRY(std::move(written));
  co_return Result<void>{};
}

Task<MultipartUpload> WebdavProvider::begin_multipart_upload(std::string key) {
  CO_TRY(validate_key(key));
  co_return MultipartUpload{.upload_id = UploadId::generate().to_string(), .key = std::move(key)};
}

Task<UploadedPart> WebdavProvider::upload_part(MultipartUpload upload, std::uint32_t part_number,
                                               SharedBytes bytes) {
  const std::string key = part_key(upload.key, upload.upload_id, part_number);
  std::string url = CO_TRY(core_->object_url(key));
  auto parents = co_await ensure_parent_collections(key);
  CO_TRY(std::move(parents));
  if (!bytes) bytes = std::make_shared<const Bytes>();
  HttpRequest request = request_of(kPut, std::move(url));
  request.headers.add("content-md5", content_md5(span_of(bytes)));
  request.body = RequestBody::from_bytes(std::move(bytes));
  auto response = co_await core_->send(std::move(request));
  const HttpResponse answer = CO_TRY(std::move(response));
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, key));
  co_return UploadedPart{.etag = s3::visible_header_value(answer.headers.first("ETag")),
                         .part_number = part_number};
}

Task<PutResult> WebdavProvider::complete_multipart_upload(MultipartUpload upload,
                                                          std::vector<UploadedPart> parts) {
  const std::vector<std::uint32_t> order = assembly_order(parts);
  ByteStream body(std::make_unique<PartsSource>(core_, upload, order));
  auto written = co_await put_object(upload.key, std::move(body), std::nullopt, {});
  // The parts go whatever the outcome: a failed completion is retried from fresh parts.
  for (const std::uint32_t number : order) {
    auto removed = co_await delete_object(part_key(upload.key, upload.upload_id, number));
    (void)removed;
  }
  co_return written;
}

Task<void> WebdavProvider::abort_multipart_upload(MultipartUpload upload) {
  const PartLocation location = part_location(upload.key, upload.upload_id);
  auto listed = co_await propfind_children(location.collection);
  if (!listed) co_return Result<void>{};
  for (std::string& key : part_keys_among(*listed, location)) {
    auto removed = co_await delete_object(std::move(key));
    (void)removed;
  }
  co_return Result<void>{};
}

Task<UsageReport> WebdavProvider::get_usage() {
  auto walked = co_await walk_collections("", kUsageObjectLimit);
  const std::vector<WalkedObject> objects = CO_TRY(std::move(walked));
  co_return usage_of(objects);
}

ProviderCapabilities WebdavProvider::capabilities() const {
  return {.range_reads = true,
          .read_after_write = true,
          .object_versioning = false,
          .etags = false,
          .multipart_uploads = true,
          .server_side_encryption = false,
          .object_locking = false,
          .presigned_urls = false};
}

}  // namespace tamblorix::provider_api::webdav
