#pragma once

// StorageProvider: a place where encrypted objects are kept, addressed by opaque text keys.
// Providers see only ciphertext and opaque names, never keys or plaintext.
//
// Thread use: an instance is shared (ProviderHandle) by the sync pass, the transfer pass and
// commands at once; every operation is safe to run concurrently with any other on the same
// instance. Operations hold no lock across their own awaits. Providers never retry on their own.
//
// Common contract of every implementation:
// - get_object, get_object_range, head_object and delete_object of a missing key fail with
//   ObjectNotFound carrying the key as given; copy_object of a missing source carries the source.
// - get_object_range with start == end yields an empty stream; end < start fails with
//   ProviderInternalError "invalid byte range for object".
// - put_object replaces an existing object unless options.if_absent is set.
// - complete_multipart_upload assembles the parts in ascending part number whatever the order of
//   the list.
// - health_check reports problems inside the HealthReport instead of failing.
// - capabilities and validate_configuration never wait.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

class StorageProvider {
 public:
  virtual ~StorageProvider() = default;

  // What is wrong with the provider's settings, if anything. Immediate.
  [[nodiscard]] virtual Result<void> validate_configuration() const = 0;
  virtual Task<HealthReport> health_check() = 0;
  // One page of the objects whose keys begin with `prefix`.
  virtual Task<ObjectListing> list_objects(std::string prefix,
                                           std::optional<std::string> continuation_token) = 0;
  virtual Task<ByteStream> get_object(std::string key) = 0;
  // Bytes [start, end) of the object.
  virtual Task<ByteStream> get_object_range(std::string key, std::uint64_t start,
                                            std::uint64_t end) = 0;
  // `content_length` is a hint that providers may ignore.
  virtual Task<PutResult> put_object(std::string key, ByteStream body,
                                     std::optional<std::uint64_t> content_length,
                                     PutOptions options) = 0;
  virtual Task<void> delete_object(std::string key) = 0;
  virtual Task<void> copy_object(std::string source_key, std::string destination_key) = 0;
  virtual Task<ObjectMeta> head_object(std::string key) = 0;
  virtual Task<MultipartUpload> begin_multipart_upload(std::string key) = 0;
  virtual Task<UploadedPart> upload_part(MultipartUpload upload, std::uint32_t part_number,
                                         SharedBytes bytes) = 0;
  virtual Task<PutResult> complete_multipart_upload(MultipartUpload upload,
                                                    std::vector<UploadedPart> parts) = 0;
  virtual Task<void> abort_multipart_upload(MultipartUpload upload) = 0;
  virtual Task<UsageReport> get_usage() = 0;
  // Removes the provider's own temporary files of writes that never finished (a killed process
  // leaves them) once they are older than `age`; returns how many went. A provider that keeps no
  // such files has nothing to do.
  virtual Task<std::uint64_t> sweep_stale_temporaries(std::chrono::seconds age);
  // Immediate.
  [[nodiscard]] virtual ProviderCapabilities capabilities() const = 0;
};

inline Task<std::uint64_t> StorageProvider::sweep_stale_temporaries(std::chrono::seconds) {
  co_return std::uint64_t{0};
}

using ProviderHandle = std::shared_ptr<StorageProvider>;

}  // namespace tamblorix::provider_api
