#pragma once

// S3Provider: the StorageProvider behind s3::make_provider. Its operations are spread over
// s3_provider.cpp (objects), s3_provider_multipart.cpp and s3_provider_health.cpp (health and
// usage); what they share is declared here.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.hpp"
#include "s3_address.hpp"
#include "s3_sign.hpp"
#include "s3_uploads.hpp"
#include "s3_xml.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/provider_api/s3_provider.hpp"

namespace tamblorix::provider_api::s3 {

using http::kDelete;
using http::kGet;
using http::kHead;
using http::kPost;
using http::kPut;

// One request as an operation makes it, before it is signed.
struct Request {
  std::string_view method{};
  const BucketAddress* address = nullptr;
  std::string path{};
  std::vector<NameValue> query{};
  std::vector<NameValue> signed_headers{};
  std::vector<NameValue> unsigned_headers{};
  std::optional<http::RequestBody> body{};
};

class S3Provider final : public StorageProvider {
 public:
  S3Provider(S3Config config, boost::asio::any_io_executor executor);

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

 private:
  // The bucket's base address under this configuration.
  [[nodiscard]] Result<BucketAddress> bucket() const;
  // The encoded path of the caller's `key` below the bucket, the prefix put before it; a key the
  // key rule refuses is PermissionDenied.
  [[nodiscard]] Result<std::string> object_path(const BucketAddress& address,
                                                std::string_view key) const;
  // Deletes a health probe, whatever comes of it.
  boost::asio::awaitable<void> remove_probe(const BucketAddress& address, std::string path);
  // Signs `request` for this moment and sends it; the response once its head has arrived.
  Task<http::HttpResponse> send(Request request);
  // send, with every answer outside 200-299 turned into its error (`key` for ObjectNotFound).
  Task<http::HttpResponse> send_expecting_success(Request request,
                                                  std::optional<std::string_view> key);
  // One ListObjectsV2 page of the keys beginning with `full_prefix` (the provider's prefix
  // included), its keys as listed.
  Task<ListPage> list_page(const BucketAddress& address, std::string full_prefix,
                           std::optional<std::string> token);

  S3Config config_;
  base::SecretBytes signing_secret_;  // the signer's own copy, wiped with the provider
  http::HttpClient client_;
  InFlightUploads uploads_;
};

// {name, value}, as one header or query parameter of a request.
[[nodiscard]] std::vector<NameValue> one(std::string_view name, std::string value);

[[nodiscard]] BodyView view_of(const Bytes& bytes);

// The error of an answer the operation did not accept: status, Retry-After, host and the code of
// the error document in the body (read within the bound; an unreadable body counts as empty).
boost::asio::awaitable<ProviderError> unaccepted(http::HttpResponse response,
                                                 std::optional<std::string_view> key);

}  // namespace tamblorix::provider_api::s3
