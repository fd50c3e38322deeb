#pragma once

// The records exchanged with a storage provider.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/bytes.hpp"

namespace tamblorix::provider_api {

using base::Bytes;
// Chunks travel as shared immutable buffers, so a stream can hand the same bytes to a hasher, a
// file and a socket without copying.
using SharedBytes = std::shared_ptr<const Bytes>;
// A BLAKE3 digest.
using Hash32 = std::array<std::uint8_t, 32>;

struct ObjectMeta {
  std::string key;  // without any provider-side prefix
  std::optional<std::string> etag;
  std::uint64_t size = 0;
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

struct ObjectListing {
  std::vector<ObjectMeta> objects;
  // Present when more entries follow; pass it back unchanged for the next page.
  std::optional<std::string> continuation_token;
};

struct PutOptions {
  // Never replace an existing object: fail with Conflict "object already exists" instead.
  bool if_absent = false;
  // The BLAKE3 digest the written bytes must have; a mismatch fails with IntegrityMismatch and
  // leaves no mismatching bytes under the key.
  std::optional<Hash32> expected_hash{};
};

struct PutResult {
  std::optional<std::string> etag;
  std::uint64_t size = 0;
  friend bool operator==(const PutResult&, const PutResult&) = default;
};

struct MultipartUpload {
  std::string upload_id;
  std::string key;  // the key the finished object will have
  friend bool operator==(const MultipartUpload&, const MultipartUpload&) = default;
};

struct UploadedPart {
  std::optional<std::string> etag;
  std::uint32_t part_number = 0;
  friend bool operator==(const UploadedPart&, const UploadedPart&) = default;
};

struct HealthReport {
  bool reachable = false;
  bool writable = false;
  std::string message;  // one sentence for the user
  // Whether the store itself refuses a create-only write onto an existing object. Absent when
  // it could not be probed (the store is not writable). When false, two writers that race for
  // one key with if_absent may both be told they won: the later one replaces the earlier.
  std::optional<bool> create_only_atomic = std::nullopt;
};

// True when a "/"-separated segment of `key` is a hidden name: one that begins with a dot and
// is not exactly ".". Every provider refuses such keys (PermissionDenied), because some servers
// leave hidden names out of their listings, and the providers' own temporary and probe files
// are named so.
[[nodiscard]] inline bool has_hidden_segment(std::string_view key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t slash = key.find('/', start);
    const std::string_view segment =
        key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.size() > 1 && segment.front() == '.') return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
  return false;
}

struct UsageReport {
  // Total bytes of the stored objects; absent when the provider cannot count them cheaply.
  std::optional<std::uint64_t> used_bytes;
  // Reserved for a quota figure; no provider of this system reports one.
  std::optional<std::uint64_t> quota_bytes;
};

// Eight flags in a fixed order. Only `read_after_write` is read by any component (the sync pass
// reads a head back only when it is set); the others keep their per-provider values.
struct ProviderCapabilities {
  bool range_reads = false;
  bool read_after_write = false;
  bool object_versioning = false;
  bool etags = false;
  bool multipart_uploads = false;
  bool server_side_encryption = false;
  bool object_locking = false;
  bool presigned_urls = false;
  friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

}  // namespace tamblorix::provider_api
