#pragma once

// LocalFolderProvider: objects kept as plain files under a root folder of the local file system,
// one regular file per object at the path its key spells ("objects/ab/ab12..." is the file
// "ab12..." in the folder "objects/ab"). Nothing below the root is ever reached through a
// symbolic link; the root itself may be one.
//
// Beside the objects the provider keeps files of its own, hidden from listings and usage:
// ".tmp-<uuid>" (a write before it is moved into place), ".mp-<upload id>-<part number>" (a
// staged multipart part) and ".health-<uuid>" (the health check's probe in the root). A write
// is published by one rename within the object's folder, followed by an fsync of that folder, so
// a reader sees the old object or the new one, never part of one.
//
// Thread use: the provider keeps no state beyond its two settings, so any number of tasks may
// use one instance at once; concurrent operations meet only in the file system. Every
// file-system call runs on the runtime's blocking pool.

#include <filesystem>

#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::local_folder {

class LocalFolderProvider final : public StorageProvider {
 public:
  // Touches nothing on disk; validate_configuration checks the root, health_check reaches it.
  // With `read_only`, every write and multipart operation answers PermissionDenied.
  LocalFolderProvider(std::filesystem::path root, bool read_only);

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

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] bool read_only() const { return read_only_; }

 private:
  std::filesystem::path root_;
  bool read_only_;
};

}  // namespace tamblorix::provider_api::local_folder
