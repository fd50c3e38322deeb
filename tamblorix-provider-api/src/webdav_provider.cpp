#include "webdav_provider.hpp"

#include "http_rules.hpp"
#include "http_secrets.hpp"
#include "http_status.hpp"
#include "range_answer.hpp"
#include "remote_support.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "webdav_multistatus.hpp"
#include "webdav_status.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

using boost::asio::awaitable;
using http::is_success;
using http::range_header;

// Objects below this size are read back after an upload with an expected hash.
constexpr std::uint64_t kReadBackBelow = 4u << 20;

base::SecretBytes authorization_of(const WebdavConfig& config) {
  std::string header = basic_authorization(config.username, http::text_of(config.password));
  base::SecretBytes value = base::SecretBytes::copy_of(base::as_bytes(header));
  http::wipe_text(header);
  return value;
}

}  // namespace

http::HttpRequest request_of(std::string_view method, std::string url) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  return request;
}

http::HttpRequest propfind_request(std::string url, std::string_view depth) {
  http::HttpRequest request = request_of("PROPFIND", std::move(url));
  request.headers.add("depth", std::string(depth));
  request.headers.add("content-type", std::string(kPropfindContentType));
  auto body = std::make_shared<const Bytes>(kPropfindBody.begin(), kPropfindBody.end());
  request.body = http::RequestBody::from_bytes(std::move(body));
  return request;
}

ProviderError status_error(const http::HttpResponse& response,
                           std::optional<std::string_view> key) {
  return map_status(response.status, http::host_or_unknown(response.host), key,
                    http::parse_retry_after_ms(response.headers));
}

WebdavProvider::Core::Core(WebdavConfig config_in, boost::asio::any_io_executor executor)
    : config(std::move(config_in)),
      client(std::move(executor),
             http::HttpClientOptions{.allow_localhost_http_dev = config.allow_localhost_http_dev}),
      address(DavAddress::create(config.base_url.buffer(), config.root_path)),
      authorization(authorization_of(config)) {}

Result<std::string> WebdavProvider::Core::object_url(std::string_view key) const {
  if (!address) return std::unexpected(address.error());
  return address->object_url(key);
}

Result<std::string> WebdavProvider::Core::collection_url(std::string_view path) const {
  if (!address) return std::unexpected(address.error());
  return address->collection_url(path);
}

awaitable<Result<http::HttpResponse>> WebdavProvider::Core::send(http::HttpRequest request) {
  request.headers.add("authorization", std::string(http::text_of(authorization)));
  co_return co_await client.send(std::move(request));
}

awaitable<Result<http::HttpResponse>> WebdavProvider::Core::get_response(std::string key) {
  std::string url = CO_TRY(object_url(key));
  http::HttpRequest request = request_of(kGet, std::move(url));
  auto response = co_await send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return answer;
  co_return std::unexpected(status_error(answer, key));
}

awaitable<Result<ByteStream>> WebdavProvider::Core::get_object(std::string key) {
  auto response = co_await get_response(std::move(key));
  http::HttpResponse answer = CO_TRY(std::move(response));
  co_return std::move(answer.body);
}

awaitable<Result<std::pair<std::uint64_t, Hash32>>> WebdavProvider::Core::read_back(
    std::string key, std::uint64_t expected) {
  auto stream = co_await get_object(std::move(key));
  ByteStream body = CO_TRY(std::move(stream));
  const auto tap = HashTap::create();
  std::uint64_t count = 0;
  while (count <= expected) {
    StreamItem item = co_await body.next();
    if (!item) break;
    const SharedBytes chunk = CO_TRY(std::move(*item));
    tap->update(chunk->data(), chunk->size());
    count += chunk->size();
  }
  co_return std::pair{count, tap->finalize().second};
}

bool WebdavProvider::Core::known_collection(const std::string& path) {
  const std::lock_guard lock(mutex);
  return created_collections.contains(path);
}

void WebdavProvider::Core::remember_collection(std::string path) {
  const std::lock_guard lock(mutex);
  created_collections.insert(std::move(path));
}

void WebdavProvider::Core::forget_collections() {
  const std::lock_guard lock(mutex);
  created_collections.clear();
}

ProviderHandle make_provider(WebdavConfig config, boost::asio::any_io_executor executor) {
  return std::make_shared<WebdavProvider>(std::move(config), std::move(executor));
}

WebdavProvider::WebdavProvider(WebdavConfig config, boost::asio::any_io_executor executor)
    : core_(std::make_shared<Core>(std::move(config), std::move(executor))) {}

Result<void> WebdavProvider::validate_configuration() const {
  const WebdavConfig& config = core_->config;
  if (!is_hierarchical(config.base_url.buffer())) {
    return std::unexpected(ProviderError::internal("webdav base_url must be a hierarchical URL"));
  }
  switch (http::check_scheme(config.base_url, config.allow_localhost_http_dev)) {
    case http::SchemeCheck::kAllowed:
      break;
    case http::SchemeCheck::kPlainHttpDenied:
      return std::unexpected(
          ProviderError::network_denied("webdav endpoint must use https, or http to a loopback "
                                        "host with allow_localhost_http_dev enabled"));
    case http::SchemeCheck::kUnsupported:
      return std::unexpected(
          ProviderError::network_denied("webdav endpoint must use http or https"));
  }
  if (auto root = check_root_path(config.root_path); !root) return root;
  if (auto address = DavAddress::create(config.base_url.buffer(), config.root_path); !address) {
    return std::unexpected(address.error());
  }
  return {};
}

Task<bool> WebdavProvider::ensure_parent_collections(std::string key) {
  bool created = false;
  for (std::string& path : parent_collections(key)) {
    if (core_->known_collection(path)) continue;
    std::string url = CO_TRY(core_->collection_url(path));
    http::HttpRequest request = request_of(kMkcol, url);
    auto response = co_await core_->send(std::move(request));
    const http::HttpResponse answer = CO_TRY(std::move(response));
    if (is_success(answer.status)) {
      created = true;
    } else if (answer.status != 405) {  // 405: already there (perhaps made by a concurrent write)
      // A server that loses a race of two MKCOLs may refuse the second one with another status
      // (Apache answers 403); the collection then exists all the same.
      auto exists = co_await collection_exists(std::move(url));
      if (!exists) co_return std::unexpected(status_error(answer, std::nullopt));
    }
    core_->remember_collection(std::move(path));
  }
  co_return created;
}

Task<bool> WebdavProvider::remake_parent_collections(std::string key) {
  core_->forget_collections();
  co_return co_await ensure_parent_collections(std::move(key));
}

awaitable<bool> WebdavProvider::collection_exists(std::string url) {
  http::HttpRequest request = propfind_request(std::move(url), kDepthSelf);
  auto response = co_await core_->send(std::move(request));
  if (!response || !is_success(response->status)) co_return false;
  auto parsed = co_await read_multistatus(std::move(response->body));
  co_return parsed && !parsed->empty() && parsed->front().is_collection;
}

Task<std::vector<DavChild>> WebdavProvider::propfind_children(std::string collection) {
  std::string url = CO_TRY(core_->collection_url(collection));
  http::HttpRequest request = propfind_request(std::move(url), kDepthChildren);
  auto response = co_await core_->send(std::move(request));
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (answer.status == 404) co_return std::vector<DavChild>{};
  if (!is_success(answer.status)) {
    // A path that names an object holds nothing, but some servers (lighttpd) refuse its
    // PROPFIND as a collection with 403 or 409 instead of 404.
    const std::string path(trim_slashes(collection));
    if (!path.empty() && (answer.status == 403 || answer.status == 409)) {
      auto object = co_await head_object(path);
      if (object) co_return std::vector<DavChild>{};
    }
    co_return std::unexpected(status_error(answer, std::nullopt));
  }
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
  http::HttpRequest request = request_of(kGet, std::move(url));
  request.headers.add("range", range_header(start, end));
  auto response = co_await core_->send(std::move(request));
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

Task<ObjectMeta> WebdavProvider::head_object(std::string key) {
  std::string url = CO_TRY(core_->object_url(key));
  http::HttpRequest request = request_of(kHead, url);
  auto response = co_await core_->send(std::move(request));
  const http::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) {
    co_return ObjectMeta{
        .key = key,
        .etag = http::visible_header_value(answer.headers.first("ETag")),
        .size = http::content_length_value(answer.headers.first("Content-Length")),
    };
  }
  if (answer.status != 405) co_return std::unexpected(status_error(answer, key));

  // The server does not allow HEAD: its PROPFIND of the resource itself tells the size.
  http::HttpRequest propfind = propfind_request(std::move(url), kDepthSelf);
  auto listed = co_await core_->send(std::move(propfind));
  http::HttpResponse listing = CO_TRY(std::move(listed));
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
  CO_TRY(validate_key(key));
  if (options.if_absent) {
    auto existing = co_await head_object(key);
    if (existing) co_return std::unexpected(ProviderError::conflict("object already exists"));
    if (existing.error().kind() != ProviderErrorKind::kObjectNotFound) {
      co_return std::unexpected(std::move(existing).error());
    }
  }
  auto put = co_await send_put(key, std::move(body), content_length, options.if_absent);
  const SentPut sent = CO_TRY(std::move(put));
  const PutResult result{.etag = sent.etag, .size = sent.count};

  if (options.expected_hash) {
    if (*options.expected_hash != sent.digest) {
      auto removed = co_await delete_object(key);
      (void)removed;
      co_return std::unexpected(ProviderError::integrity_mismatch("ciphertext hash mismatch"));
    }
    if (sent.count < kReadBackBelow) {
      // A small object is read back: the digest above covers what was sent, not what was
      // stored. Only a proven mismatch removes the object; a read-back that merely failed (a
      // dropped connection, a timeout) proves nothing about the stored bytes.
      auto stored = co_await core_->read_back(key, sent.count);
      const auto [count, digest] = CO_TRY(std::move(stored));
      if (count == sent.count && digest == sent.digest) co_return result;
      auto removed = co_await delete_object(key);
      (void)removed;
      co_return std::unexpected(
          ProviderError::integrity_mismatch("ciphertext hash mismatch on read-back verification"));
    }
  }
  // A body of unknown length went out chunked, and a server may answer 201 to such a body and
  // keep none of it.
  if (!content_length) {
    const Writer writer = options.if_absent ? Writer::kCreateOnly : Writer::kAny;
    auto confirmed = co_await confirm_stored(key, sent.count, sent.digest, writer);
    CO_TRY(std::move(confirmed));
  }
  co_return result;
}

Task<WebdavProvider::SentPut> WebdavProvider::send_put(std::string key, ByteStream body,
                                                       std::optional<std::uint64_t> length,
                                                       bool if_absent) {
  std::string url = CO_TRY(core_->object_url(key));
  auto parents = co_await ensure_parent_collections(key);
  CO_TRY(std::move(parents));

  const auto tap = HashTap::create();
  http::HttpRequest request = request_of(kPut, std::move(url));
  if (if_absent) request.headers.add("if-none-match", "*");
  // The length goes out as Content-Length whenever the caller knows it: some servers refuse or
  // mishandle bodies of unknown length.
  request.body = http::RequestBody::from_stream(tap->wrap_stream(std::move(body)), length);
  auto response = co_await core_->send(std::move(request));
  const http::HttpResponse answer = CO_TRY(std::move(response));

  if (may_mean_missing_parent(answer.status)) {
    // A parent collection may have vanished behind our back (another client removed it). The
    // body is spent, so the caller retries the whole put.
    auto recreated = co_await remake_parent_collections(key);
    const bool created = CO_TRY(std::move(recreated));
    if (created) co_return std::unexpected(parent_collection_missing());
    // Every collection was there: the server refuses this write itself, and a retry of a 409
    // or 404 would only meet the same answer.
    co_return std::unexpected(
        status_error(answer, answer.status == 500 ? std::optional<std::string_view>(key)
                                                  : std::nullopt));
  }
  if (answer.status == 412) {
    co_return std::unexpected(ProviderError::conflict("object already exists"));
  }
  if (answer.status == 423 && if_absent) {
    // Locked: another writer holds the resource. If the object exists now, that writer won.
    auto existing = co_await head_object(key);
    if (existing) co_return std::unexpected(ProviderError::conflict("object already exists"));
  }
  if (!is_success(answer.status)) co_return std::unexpected(status_error(answer, key));

  const auto [count, digest] = tap->finalize();
  co_return SentPut{.etag = http::visible_header_value(answer.headers.first("ETag")),
                    .count = count,
                    .digest = digest};
}

Task<void> WebdavProvider::confirm_stored(std::string key, std::uint64_t count, Hash32 digest,
                                          Writer writer) {
  auto head = co_await head_object(key);
  if (head && head->size == count) co_return Result<void>{};
  // HEAD disagrees, or could not tell (some servers report 0 for every resource): the bytes
  // decide.
  auto read = co_await core_->read_back(key, count);
  if (!read && read.error().kind() != ProviderErrorKind::kObjectNotFound) {
    co_return std::unexpected(std::move(read).error());
  }
  const std::uint64_t stored = read ? read->first : 0;
  if (read && stored == count && read->second == digest) co_return Result<void>{};
  // Other bytes than were sent. Where others may write the key they may be another writer's,
  // and stay; a create-only writer has lost its race to that writer.
  if (writer == Writer::kCreateOnly) {
    co_return std::unexpected(ProviderError::conflict("object already exists"));
  }
  if (writer == Writer::kSole && read) {
    auto removed = co_await delete_object(key);
    (void)removed;
  }
  const std::string sent = std::to_string(count);
  co_return std::unexpected(ProviderError::internal(
      stored < count
          ? "webdav server stored " + std::to_string(stored) + " of the " + sent + " bytes sent"
          : "webdav server holds other bytes than the " + sent + " sent"));
}

Task<void> WebdavProvider::delete_object(std::string key) {
  std::string url = CO_TRY(core_->object_url(key));
  http::HttpRequest request = request_of(kDelete, std::move(url));
  auto response = co_await core_->send(std::move(request));
  const http::HttpResponse answer = CO_TRY(std::move(response));
  if (is_success(answer.status)) co_return Result<void>{};
  co_return std::unexpected(status_error(answer, key));
}

Task<http::HttpResponse> WebdavProvider::send_copy(std::string source_url,
                                                   std::string destination_url) {
  http::HttpRequest request = request_of(kCopy, std::move(source_url));
  request.headers.add("destination", std::move(destination_url));
  request.headers.add("overwrite", "T");
  co_return co_await core_->send(std::move(request));
}

Task<void> WebdavProvider::copy_object(std::string source_key, std::string destination_key) {
  const std::string source = CO_TRY(core_->object_url(source_key));
  const std::string destination = CO_TRY(core_->object_url(destination_key));
  // The destination's collections come first: servers answer a COPY into a missing collection
  // differently (409, 424, or 500 from nginx), so the answer cannot be relied on to tell.
  auto parents = co_await ensure_parent_collections(destination_key);
  CO_TRY(std::move(parents));
  auto response = co_await send_copy(source, destination);
  http::HttpResponse answer = CO_TRY(std::move(response));
  if (may_mean_missing_parent(answer.status) && answer.status != 404) {
    // A remembered collection may have been removed behind our back: make it again and try
    // once more. When nothing was missing, the refusal stands.
    auto recreated = co_await remake_parent_collections(destination_key);
    const bool created = CO_TRY(std::move(recreated));
    if (created) {
      auto again = co_await send_copy(source, destination);
      answer = CO_TRY(std::move(again));
    }
  }
  if (answer.status == 207) {
    // One status per resource: the copy happened only if every one of them says so.
    auto parsed = co_await read_multistatus(std::move(answer.body));
    CO_TRY(copy_outcome(parsed, http::host_or_unknown(answer.host)));
  } else if (answer.status == 404) {
    co_return std::unexpected(ProviderError::not_found(source_key));
  } else if (answer.status == 405 || answer.status == 501) {
    // The server cannot copy: the bytes go through this provider instead, with their length
    // declared (some servers store nothing of a body sent without one).
    auto fetched = co_await core_->get_response(source_key);
    http::HttpResponse read = CO_TRY(std::move(fetched));
    const auto length = http::parse_decimal_u64(read.headers.first("Content-Length").value_or(""));
    auto written = co_await put_object(destination_key, std::move(read.body), length, {});
    CO_TRY(std::move(written));
    co_return Result<void>{};
  } else if (!is_success(answer.status)) {
    co_return std::unexpected(status_error(answer, source_key));
  }
  // A server's word that it copied is not a copy: the destination must be there.
  auto copied = co_await head_object(destination_key);
  if (copied) co_return Result<void>{};
  if (copied.error().kind() == ProviderErrorKind::kObjectNotFound) {
    co_return std::unexpected(
        ProviderError::internal("webdav server answered the copy but holds no destination"));
  }
  co_return std::unexpected(std::move(copied).error());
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
