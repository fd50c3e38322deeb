#pragma once

// The records exchanged with a storage provider.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
  // Never replace an existing object: fail with Conflict "object already exists" instead. Only a
  // store whose health check reports create_only_atomic decides a race of such writers; on any
  // other the provider can only look for the object before it writes, and several writers of
  // one race may each be told that they created it.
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
  // The bytes of the part as upload_part wrote them. A completion that knows them takes the
  // object's length from them rather than from what the store says of its parts.
  std::optional<std::uint64_t> size{};
  friend bool operator==(const UploadedPart&, const UploadedPart&) = default;
};

struct HealthReport {
  bool reachable = false;
  bool writable = false;
  std::string message;  // one sentence for the user
  // Whether the store lets exactly one of several writers racing for one new key with if_absent
  // win, as writers raced by the check found. Absent when it could not be probed (the store is
  // not writable). When false, racing writers may each be told they won (the message says so):
  // the last one's bytes stay.
  std::optional<bool> create_only_atomic = std::nullopt;
};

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
