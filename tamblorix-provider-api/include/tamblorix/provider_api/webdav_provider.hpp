#pragma once

// The storage provider on a WebDAV server: every object is one resource beneath a root
// collection, at the URL path spelled by its key, and every "/"-separated folder of a key is a
// collection. Listing walks the collections; multipart uploads are emulated with part resources
// beside the final object.

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/provider_api/http_client.hpp"
#include "tamblorix/provider_api/secret.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::webdav {

struct DavChild;
struct WalkedObject;

struct WebdavConfig {
  boost::urls::url base_url;              // the server's URL under which the root collection lies
  std::string username;                   // HTTP Basic user name (may be empty)
  Secret password;                        // HTTP Basic password (may be empty)
  std::string root_path = "/";            // the root collection below base_url, "/"-separated
  bool allow_localhost_http_dev = false;  // plain http to a loopback host (development only)
};

class WebdavProvider final : public StorageProvider {
 public:
  WebdavProvider(WebdavConfig config, boost::asio::any_io_executor executor);
  ~WebdavProvider() override;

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
  Task<void> ensure_parent_collections(std::string key);
  boost::asio::awaitable<bool> collection_exists(std::string url);
  Task<std::vector<DavChild>> propfind_children(std::string collection);
  Task<std::vector<WalkedObject>> walk_collections(std::string start,
                                                   std::optional<std::size_t> limit);
  Task<HttpResponse> send_copy(std::string source_url, std::string destination_url);

  std::shared_ptr<Core> core_;
};

}  // namespace tamblorix::provider_api::webdav
