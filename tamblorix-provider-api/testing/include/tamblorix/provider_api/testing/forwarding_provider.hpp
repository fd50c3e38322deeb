#pragma once

// ForwardingProvider: a StorageProvider that passes every call on to the provider it wraps,
// unchanged. Test decorators (fault injection, hooks in the middle of an upload) derive from it
// and override only the calls they change.
//
// Thread use: as safe as the wrapped provider; it holds nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::testing {

class ForwardingProvider : public StorageProvider {
 public:
  explicit ForwardingProvider(ProviderHandle inner) : inner_(std::move(inner)) {}

  [[nodiscard]] const ProviderHandle& inner() const { return inner_; }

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
  ProviderHandle inner_;
};

}  // namespace tamblorix::provider_api::testing
