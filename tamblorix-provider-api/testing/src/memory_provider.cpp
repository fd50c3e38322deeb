/*
 * Keeps objects in a sorted map from key to a shared immutable buffer, and begun multipart uploads
 * in a second map, both guarded by one mutex. Reads take a handle to the buffer under the lock and
 * then stream from it without the lock. Single and multipart writes build their bytes first and
 * make them visible through publish in one step. Multipart parts stay apart from the objects until
 * completion joins them.
 */
#include "tamblorix/provider_api/testing/memory_provider.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/key_rule.hpp"

namespace tamblorix::provider_api::testing {
namespace {

// Yields bytes [offset, end) of a shared buffer in chunks of at most `chunk` bytes; a range that
// is the whole buffer and fits one chunk is handed out as the stored buffer itself.
class SliceSource final : public ByteStreamSource {
 public:
  // The caller must pass a non-null buffer, an end within its size and a chunk of at least 1, for
  // none of these is checked here. With the range [2, 9) and chunk 3, next() yields [2, 5), [5, 8)
  // and [8, 9), then the end of the stream.
  SliceSource(SharedBytes bytes, std::size_t offset, std::size_t end, std::size_t chunk)
      : bytes_(std::move(bytes)), offset_(offset), end_(end), chunk_(chunk) {}

  boost::asio::awaitable<StreamItem> next() override {
    // An empty range ends here at once, so an empty object gives a stream with no chunks rather
    // than one empty chunk.
    if (offset_ >= end_) co_return std::nullopt;
    const std::size_t n = std::min(chunk_, end_ - offset_);
    if (offset_ == 0 && n == bytes_->size()) {
      offset_ = end_;
      co_return StreamItem(bytes_);
    }
    const auto first = bytes_->begin() + static_cast<std::ptrdiff_t>(offset_);
    offset_ += n;
    co_return StreamItem(
        std::make_shared<const Bytes>(first, first + static_cast<std::ptrdiff_t>(n)));
  }

 private:
  SharedBytes bytes_;
  std::size_t offset_;
  std::size_t end_;
  std::size_t chunk_;
};

constexpr std::string_view kObjectExists = "object already exists";

}  // namespace

MemoryProvider::MemoryProvider() : MemoryProvider(Options{}) {}

MemoryProvider::MemoryProvider(Options options) : options_(options) {
  // With a page size of 0, list_objects would call back() on an empty list at its first match.
  options_.page_size = std::max<std::size_t>(1, options_.page_size);
  // With a chunk size of 0, a SliceSource would yield empty chunks without end, since its offset
  // would not advance.
  options_.chunk_size = std::max<std::size_t>(1, options_.chunk_size);
}

Result<void> MemoryProvider::validate_configuration() const { return {}; }

Task<HealthReport> MemoryProvider::health_check() {
  co_return HealthReport{true, true, "memory storage is reachable and writable", true};
}

Task<ObjectListing> MemoryProvider::list_objects(std::string prefix,
                                                 std::optional<std::string> continuation_token) {
  // With page size 2 and the keys a/1, a/2 and a/3, prefix "a/" gives a/1 and a/2 with token a/2.
  // The next call starts above a/2 and gives a/3 with no token.
  ObjectListing listing;
  std::lock_guard lock(mutex_);
  // The page starts after the token (which need not be a key) and never before the prefix.
  auto it =
      continuation_token ? objects_.upper_bound(*continuation_token) : objects_.lower_bound(prefix);
  if (continuation_token && *continuation_token < prefix) it = objects_.lower_bound(prefix);
  // Keys that share a prefix lie side by side in the sorted map, so the first mismatch ends the
  // listing.
  for (; it != objects_.end() && it->first.starts_with(prefix); ++it) {
    // The test comes after another match has been found, so a last page that is exactly full
    // carries no token.
    if (listing.objects.size() == options_.page_size) {
      listing.continuation_token = listing.objects.back().key;
      break;
    }
    listing.objects.push_back(ObjectMeta{it->first, std::nullopt, it->second->size()});
  }
  co_return listing;
}

Task<ByteStream> MemoryProvider::get_object(std::string key) {
  // The handle keeps the buffer alive, so a stream already handed out still reads the old bytes
  // after the key is overwritten or deleted.
  std::optional<SharedBytes> bytes = find(key);
  if (!bytes) co_return std::unexpected(ProviderError::not_found(std::move(key)));
  const std::size_t size = (*bytes)->size();
  co_return chunked(std::move(*bytes), 0, size);
}

Task<ByteStream> MemoryProvider::get_object_range(std::string key, std::uint64_t start,
                                                  std::uint64_t end) {
  std::optional<SharedBytes> bytes = find(key);
  if (!bytes) co_return std::unexpected(ProviderError::not_found(std::move(key)));
  // The range is half-open. For a 5-byte object [5, 5) is valid and gives an empty stream, while
  // [3, 6) is refused. The check comes before the casts to size_t, so the casts cannot cut a value
  // short.
  if (start > end || end > (*bytes)->size()) {
    co_return std::unexpected(ProviderError::internal("invalid byte range for object"));
  }
  co_return chunked(std::move(*bytes), static_cast<std::size_t>(start),
                    static_cast<std::size_t>(end));
}

Task<PutResult> MemoryProvider::put_object(std::string key, ByteStream body,
                                           std::optional<std::uint64_t> /*content_length*/,
                                           PutOptions options) {
  // The key rule of every provider.
  CO_TRY(check_key(key));
  // The body is collected whole before anything is published, so a reader sees the old object
  // or the new one, never a part, and a failing body leaves the key as it was.
  const auto tap = HashTap::create();
  auto collected = co_await bytes_from_stream(tap->wrap_stream(std::move(body)),
                                              std::numeric_limits<std::uint64_t>::max());
  Bytes bytes = CO_TRY(std::move(collected));
  // The tap sees bytes only as the stream is drained, so it is finalized after the collection to
  // cover the whole body.
  const auto [count, digest] = tap->finalize();
  // The hash is compared before publishing, so a mismatch leaves the stored object as it was.
  if (options.expected_hash && *options.expected_hash != digest) {
    co_return std::unexpected(ProviderError::integrity_mismatch("ciphertext hash mismatch"));
  }
  // if_absent is decided inside publish under the lock, so of two such puts racing for one key
  // only one succeeds. The body has been read in full by then, even when the key is taken.
  CO_TRY(publish(key, std::make_shared<const Bytes>(std::move(bytes)), options.if_absent));
  co_return PutResult{std::nullopt, count};
}

Task<void> MemoryProvider::delete_object(std::string key) {
  std::lock_guard lock(mutex_);
  if (objects_.erase(key) == 0) co_return std::unexpected(ProviderError::not_found(std::move(key)));
  co_return Result<void>{};
}

Task<void> MemoryProvider::copy_object(std::string source_key, std::string destination_key) {
  CO_TRY(check_key(destination_key));
  // One lock covers the lookup and the insertion, so the source cannot vanish in between. An
  // existing destination is replaced.
  std::lock_guard lock(mutex_);
  const auto source = objects_.find(source_key);
  if (source == objects_.end()) {
    co_return std::unexpected(ProviderError::not_found(std::move(source_key)));
  }
  // Buffers are immutable, so the copy shares the source's bytes.
  objects_.insert_or_assign(std::move(destination_key), source->second);
  co_return Result<void>{};
}

Task<ObjectMeta> MemoryProvider::head_object(std::string key) {
  std::optional<SharedBytes> bytes = find(key);
  if (!bytes) co_return std::unexpected(ProviderError::not_found(std::move(key)));
  co_return ObjectMeta{std::move(key), std::nullopt, (*bytes)->size()};
}

Task<MultipartUpload> MemoryProvider::begin_multipart_upload(std::string key) {
  CO_TRY(check_key(key));
  // A fresh random id for each call keeps two uploads to the same key apart. The key is stored
  // too, because later part and completion calls must name both.
  MultipartUpload upload{
      contracts::ids::detail::format_hyphenated(contracts::ids::detail::random_v4()),
      std::move(key)};
  std::lock_guard lock(mutex_);
  uploads_.emplace(upload.upload_id, Upload{upload.key, {}});
  co_return upload;
}

Task<UploadedPart> MemoryProvider::upload_part(MultipartUpload upload, std::uint32_t part_number,
                                               SharedBytes bytes) {
  // A null buffer counts as an empty part, so the size below and the later assembly can
  // dereference it.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  std::lock_guard lock(mutex_);
  const auto it = uploads_.find(upload.upload_id);
  // An upload that was never begun, or is finished, is missing like an S3 upload would be.
  if (it == uploads_.end() || it->second.key != upload.key) {
    co_return std::unexpected(ProviderError::not_found(std::move(upload.key)));
  }
  const std::uint64_t size = bytes->size();
  // Sending a part number again replaces the earlier bytes.
  it->second.parts.insert_or_assign(part_number, std::move(bytes));
  co_return UploadedPart{std::nullopt, part_number, size};
}

Task<PutResult> MemoryProvider::complete_multipart_upload(MultipartUpload upload,
                                                          std::vector<UploadedPart> parts) {
  // Parts are joined by number, not in the order listed: a list of 2, 1 gives the bytes of part 1
  // followed by those of part 2.
  std::stable_sort(parts.begin(), parts.end(), [](const UploadedPart& a, const UploadedPart& b) {
    return a.part_number < b.part_number;
  });
  SharedBytes assembled;
  {
    std::lock_guard lock(mutex_);
    const auto it = uploads_.find(upload.upload_id);
    if (it == uploads_.end() || it->second.key != upload.key) {
      co_return std::unexpected(ProviderError::not_found(std::move(upload.key)));
    }
    Bytes bytes;
    bool missing = false;
    for (const UploadedPart& part : parts) {
      const auto found = it->second.parts.find(part.part_number);
      if (found == it->second.parts.end()) {
        missing = true;
        break;
      }
      bytes.insert(bytes.end(), found->second->begin(), found->second->end());
    }
    // As on a local folder, a completion consumes the listed parts whatever its outcome.
    for (const UploadedPart& part : parts) it->second.parts.erase(part.part_number);
    // The upload itself stays open after this error, so the caller can send the parts again or
    // abort it.
    if (missing) co_return std::unexpected(ProviderError::internal("missing multipart part"));
    // This also drops parts that were uploaded but not listed.
    uploads_.erase(it);
    assembled = std::make_shared<const Bytes>(std::move(bytes));
  }
  const std::uint64_t size = assembled->size();
  // publish takes the mutex itself, which is why the block above has already released it. An
  // existing object under the key is replaced.
  CO_TRY(publish(upload.key, std::move(assembled), false));
  co_return PutResult{std::nullopt, size};
}

Task<void> MemoryProvider::abort_multipart_upload(MultipartUpload upload) {
  std::lock_guard lock(mutex_);
  // Aborting an unknown or finished upload succeeds too, so an abort can be repeated.
  uploads_.erase(upload.upload_id);
  co_return Result<void>{};
}

Task<UsageReport> MemoryProvider::get_usage() {
  std::lock_guard lock(mutex_);
  std::uint64_t used = 0;
  // Copies that share one buffer count separately: a 3-byte object copied once adds 6. Parts of
  // open uploads are not counted.
  for (const auto& [key, bytes] : objects_) used += bytes->size();
  co_return UsageReport{used, std::nullopt};
}

ProviderCapabilities MemoryProvider::capabilities() const {
  // The local folder's flags: a memory store behaves like one.
  return ProviderCapabilities{true, true, false, false, true, false, false, false};
}

std::optional<Bytes> MemoryProvider::stored(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return *it->second;
}

std::vector<std::string> MemoryProvider::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(objects_.size());
  for (const auto& [key, bytes] : objects_) out.push_back(key);
  return out;
}

std::size_t MemoryProvider::open_uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

// The existence check and the write happen under one lock. With if_absent set, a taken key gives a
// conflict and keeps its old bytes; otherwise the new buffer replaces them.
Result<void> MemoryProvider::publish(const std::string& key, SharedBytes bytes, bool if_absent) {
  std::lock_guard lock(mutex_);
  if (if_absent) {
    if (!objects_.try_emplace(key, std::move(bytes)).second) {
      return std::unexpected(ProviderError::conflict(std::string(kObjectExists)));
    }
    return {};
  }
  objects_.insert_or_assign(key, std::move(bytes));
  return {};
}

// Returns a shared handle, not a copy of the bytes. A missing key is nullopt, which differs from
// an empty object.
std::optional<SharedBytes> MemoryProvider::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

ByteStream MemoryProvider::chunked(SharedBytes bytes, std::size_t start, std::size_t end) const {
  return ByteStream(
      std::make_unique<SliceSource>(std::move(bytes), start, end, options_.chunk_size));
}

}  // namespace tamblorix::provider_api::testing
