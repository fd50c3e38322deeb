#pragma once

// S3Provider: the storage-provider interface over one bucket of an object store that speaks the
// S3 REST API. Every request is a presigned Signature Version 4 URL (unsigned payload, valid for
// 900 seconds from the moment it is sent) sent through the provider's own HTTP client.
//
// Thread use: as every StorageProvider, shared by concurrent tasks; the operations meet only in
// the client and the in-memory table of multipart uploads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/http_client.hpp"
#include "tamblorix/provider_api/secret.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::s3 {

class InFlightUploads;
struct BucketAddress;
struct ListPage;

struct S3Config {
  boost::urls::url endpoint;  // scheme, host, optional port and path of the store
  std::string region;         // the signing region, used unchanged (also when empty)
  std::string bucket;
  std::string prefix;  // put verbatim before every key; may be empty
  std::string access_key;
  webdav::Secret secret_key;
  bool path_style = false;      // path-style rather than virtual-hosted addressing
  bool allow_http_dev = false;  // plain http to a loopback host (development only)
};

class S3Provider final : public StorageProvider {
 public:
  // Keeps the configuration and builds the provider's HTTP client, whose network work runs on
  // `executor`. Checks nothing and sends nothing; validate_configuration does the checking.
  S3Provider(S3Config config, boost::asio::any_io_executor executor);
  ~S3Provider() override;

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

  struct Request;

 private:
  // Signs `request` for this moment and sends it; the response once its head has arrived.
  Task<webdav::HttpResponse> send(Request request);
  // send, with every answer outside 200-299 turned into its error (`key` for ObjectNotFound).
  Task<webdav::HttpResponse> send_expecting_success(Request request,
                                                    std::optional<std::string_view> key);
  // One ListObjectsV2 page of the keys beginning with `full_prefix` (the provider's prefix
  // included), its keys as listed.
  Task<ListPage> list_page(const BucketAddress& address, std::string full_prefix,
                           std::optional<std::string> token);

  S3Config config_;
  webdav::Secret signing_secret_;  // the signer's own copy, wiped with the provider
  std::unique_ptr<webdav::HttpClient> client_;
  std::unique_ptr<InFlightUploads> uploads_;
};

}  // namespace tamblorix::provider_api::s3
