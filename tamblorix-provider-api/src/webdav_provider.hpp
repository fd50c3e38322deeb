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

 private:
  // Makes the missing collections above `key`, top-down; true when one had to be created (false
  // when all were there already).
  Task<bool> ensure_parent_collections(std::string key);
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
