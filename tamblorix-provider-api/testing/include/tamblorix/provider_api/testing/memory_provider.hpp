#pragma once

// MemoryProvider: a storage provider that keeps its objects in memory, for the tests of every
// component that talks to storage. It honours the whole common contract (atomic puts, if_absent,
// expected_hash, multipart uploads, paged listings) so that a test passing against it expects
// nothing a real provider would not do. The application never builds it (the provider type
// "test_memory" has no implementation there).
//
// Thread use: safe to call from any number of tasks at once; one mutex guards the objects and is
// never held across an await.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::testing {

class MemoryProvider final : public StorageProvider {
 public:
  struct Options {
    // Entries per listing page; real providers use 1,000, tests pick a few to see many pages.
    std::size_t page_size = 1000;
    // Largest chunk a read yields, as the local-folder provider reads files.
    std::size_t chunk_size = 65536;
  };

  MemoryProvider();
  explicit MemoryProvider(Options options);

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

  // For assertions in tests, without going through the asynchronous interface.
  [[nodiscard]] std::optional<Bytes> stored(std::string_view key) const;
  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] std::size_t open_uploads() const;

 private:
  struct Upload {
    std::string key;
    std::map<std::uint32_t, SharedBytes> parts;
  };

  // Publishes `bytes` under `key` in one step; with `if_absent` an existing object wins.
  [[nodiscard]] Result<void> publish(const std::string& key, SharedBytes bytes, bool if_absent);
  [[nodiscard]] std::optional<SharedBytes> find(const std::string& key) const;
  [[nodiscard]] ByteStream chunked(SharedBytes bytes, std::size_t start, std::size_t end) const;

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, SharedBytes, std::less<>> objects_;  // ordered: listings page by key
  std::map<std::string, Upload, std::less<>> uploads_;       // by upload id
};

}  // namespace tamblorix::provider_api::testing
