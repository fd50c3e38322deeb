#pragma once

// WebdavProvider: the StorageProvider behind webdav::make_provider. Its operations are spread
// over webdav_provider.cpp (objects and collections), webdav_provider_multipart.cpp and
// webdav_provider_health.cpp (health and usage); what they share is declared here.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/provider_api/webdav_provider.hpp"
#include "webdav_address.hpp"
#include "webdav_listing.hpp"

namespace tamblorix::provider_api::webdav {

using http::kDelete;
using http::kGet;
using http::kHead;
using http::kPut;
// Methods of WebDAV alone (see http::kGet for why they are constants).
inline constexpr std::string_view kMkcol = "MKCOL";
inline constexpr std::string_view kCopy = "COPY";

class WebdavProvider final : public StorageProvider {
 public:
  WebdavProvider(WebdavConfig config, boost::asio::any_io_executor executor);

  [[nodiscard]] Result<void> validate_configuration() const override;
  Task<HealthReport> health_check() override;
  Task<ObjectListing> list_objects(std::string prefix,
                                   std::optional<std::string> continuation_token) override;
  Task<ByteStream> get_object(std::string key) override;
  Task<ByteStream> get_object_range(std::string key, std::uint64_t start,
                                    std::uint64_t end) override;
  Task<PutResult> put_object(std::string key, ByteStream body,
                             std::optional<std::uint64_t> content_length,
                             PutOptions options) override;
  Task<void> delete_object(std::string key) override;
  Task<void> copy_object(std::string source_key, std::string destination_key) override;
  Task<ObjectMeta> head_object(std::string key) override;
  Task<MultipartUpload> begin_multipart_upload(std::string key) override;
  Task<UploadedPart> upload_part(MultipartUpload upload, std::uint32_t part_number,
                                 SharedBytes bytes) override;
  Task<PutResult> complete_multipart_upload(MultipartUpload upload,
                                            std::vector<UploadedPart> parts) override;
  Task<void> abort_multipart_upload(MultipartUpload upload) override;
  Task<UsageReport> get_usage() override;
  [[nodiscard]] ProviderCapabilities capabilities() const override;

  // Shared with the streams that outlive an operation (the assembly of a multipart upload).
  struct Core;

  // What a PUT the server accepted carried: the answer's ETag, and the count and BLAKE3 digest
  // of the bytes that went out.
  struct SentPut {
    std::optional<std::string> etag;
    std::uint64_t count = 0;
    Hash32 digest{};
  };

 private:
  // The PUT of put_object, once the key is known to be free when `if_absent`: makes the missing
  // collections, sends the body (with Content-Length when `length` is known) and maps the answer.
  // A collection that vanished behind our back is made again and reported as retryable.
  Task<SentPut> send_put(std::string key, ByteStream body, std::optional<std::uint64_t> length,
                         bool if_absent);
  // Who else may have written a key since a PUT, which decides what other bytes there mean.
  enum class Writer {
    kSole,        // nobody: other bytes are the server's fault, and are removed
    kCreateOnly,  // other create-only writers: other bytes are the winner's, and stay
    kAny,         // anybody: other bytes may be a later writer's, and stay
  };
  // Proves that the server holds what a PUT sent: its HEAD size agrees, or, where HEAD cannot be
  // trusted, the object read back has the same length and digest. Otherwise fails with
  // ProviderInternalError ("stored <n> of the <count> bytes sent"), or with Conflict "object
  // already exists" for a create-only writer. A read that fails proves nothing and removes
  // nothing.
  Task<void> confirm_stored(std::string key, std::uint64_t count, Hash32 digest, Writer writer);
  // Makes the missing collections above `key`, top-down; true when one had to be created (false
  // when all were there already).
  Task<bool> ensure_parent_collections(std::string key);
  // After an answer that may mean a collection above `key` vanished behind our back: forgets
  // every remembered collection and makes the missing ones again; true when one was missing.
  Task<bool> remake_parent_collections(std::string key);
  boost::asio::awaitable<bool> collection_exists(std::string url);
  Task<std::vector<DavChild>> propfind_children(std::string collection);
  Task<std::vector<WalkedObject>> walk_collections(std::string start,
                                                   std::optional<std::size_t> limit);
  Task<http::HttpResponse> send_copy(std::string source_url, std::string destination_url);

  std::shared_ptr<Core> core_;
};

struct WebdavProvider::Core {
  Core(WebdavConfig config_in, boost::asio::any_io_executor executor);

  [[nodiscard]] Result<std::string> object_url(std::string_view key) const;
  [[nodiscard]] Result<std::string> collection_url(std::string_view path) const;

  // Every request carries the Basic credentials from the start, without waiting for a
  // challenge.
  boost::asio::awaitable<Result<http::HttpResponse>> send(http::HttpRequest request);
  // A GET of the object, answered with success (its body not yet read).
  boost::asio::awaitable<Result<http::HttpResponse>> get_response(std::string key);
  boost::asio::awaitable<Result<ByteStream>> get_object(std::string key);
  // The length and BLAKE3 digest of the stored object, read whole; reading stops once it holds
  // more than `expected` bytes (it differs then, whatever follows).
  boost::asio::awaitable<Result<std::pair<std::uint64_t, Hash32>>> read_back(
      std::string key, std::uint64_t expected);

  bool known_collection(const std::string& path);
  void remember_collection(std::string path);
  void forget_collections();

  WebdavConfig config;
  http::HttpClient client;
  Result<DavAddress> address;
  base::SecretBytes authorization;  // the Authorization header's value
  std::mutex mutex;
  std::set<std::string> created_collections;  // guarded by mutex, never during a request
};

[[nodiscard]] http::HttpRequest request_of(std::string_view method, std::string url);
// A PROPFIND of `url` with this Depth.
[[nodiscard]] http::HttpRequest propfind_request(std::string url, std::string_view depth);
// The error of an answer that is not a success (`key` for ObjectNotFound).
[[nodiscard]] ProviderError status_error(const http::HttpResponse& response,
                                         std::optional<std::string_view> key);

}  // namespace tamblorix::provider_api::webdav
