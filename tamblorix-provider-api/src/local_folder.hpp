/*
 * Stores objects as files below one root folder, each key naming its folders and file. A write
 * opens the root, walks to the key's folder, fills a staged file there and publishes it under the
 * final name. Multipart calls keep no record in memory: the part files carry the upload id in
 * their names, so completing or aborting finds them from id and key alone.
 */
#pragma once

// LocalFolderProvider: the StorageProvider behind local_folder::make_provider. Its reads are in
// local_folder.cpp, its writes and multipart uploads in local_folder_write.cpp.

#include <filesystem>

#include "tamblorix/provider_api/local_folder.hpp"

namespace tamblorix::provider_api::local_folder {

class LocalFolderProvider final : public StorageProvider {
 public:
  LocalFolderProvider(std::filesystem::path root, bool read_only, base::fs::Fs& fs);

  [[nodiscard]] Result<void> validate_configuration() const override;
  Task<HealthReport> health_check() override;
  Task<ObjectListing> list_objects(std::string prefix,
                                   std::optional<std::string> continuation_token) override;
  Task<ByteStream> get_object(std::string key) override;
  Task<ByteStream> get_object_range(std::string key, std::uint64_t start,
                                    std::uint64_t end) override;
  // `content_length` is ignored; the size returned is counted from the body.
  Task<PutResult> put_object(std::string key, ByteStream body,
                             std::optional<std::uint64_t> content_length,
                             PutOptions options) override;
  Task<void> delete_object(std::string key) override;
  Task<void> copy_object(std::string source_key, std::string destination_key) override;
  Task<ObjectMeta> head_object(std::string key) override;
  Task<MultipartUpload> begin_multipart_upload(std::string key) override;
  // A null `bytes` makes an empty part, and sending a number again replaces that part.
  Task<UploadedPart> upload_part(MultipartUpload upload, std::uint32_t part_number,
                                 SharedBytes bytes) override;
  Task<PutResult> complete_multipart_upload(MultipartUpload upload,
                                            std::vector<UploadedPart> parts) override;
  Task<void> abort_multipart_upload(MultipartUpload upload) override;
  Task<UsageReport> get_usage() override;
  Task<std::uint64_t> sweep_stale_temporaries(std::chrono::seconds age) override;
  [[nodiscard]] ProviderCapabilities capabilities() const override;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] bool read_only() const { return read_only_; }

 private:
  // Each write operation opens this path afresh, so no descriptor stays open between calls.
  std::filesystem::path root_;
  bool read_only_;
  // Not owned, so the Fs must outlive the provider.
  base::fs::Fs* fs_;
};

}  // namespace tamblorix::provider_api::local_folder
