// The local-folder provider's settings, health check, usage and every operation that only reads.
// The writes and multipart uploads are in local_folder_write.cpp.

#include "local_folder.hpp"

#include <algorithm>
#include <memory>

#include "local_keys.hpp"
#include "local_tree.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

using base::runtime::run_blocking;

constexpr std::size_t kChunkSize = 65536;

// Reads an open file from `offset`, one chunk of at most 64 KiB per poll, until the end of the
// file or, with a limit, until the limit is used up. A file that shrinks meanwhile ends the
// stream early, without an error.
class FileChunkSource final : public ByteStreamSource {
 public:
  FileChunkSource(posix::Fd file, std::uint64_t offset, std::optional<std::uint64_t> limit)
      : file_(std::move(file)), offset_(offset), remaining_(limit) {}

  // The position moves only after a successful, non-empty read, so a failed read leaves offset_
  // and remaining_ as they were. With a limit of 100000 the polls ask for 65536 and then 34464
  // bytes; if both are filled, the third finds remaining_ at 0 and ends the stream without
  // touching the file.
  boost::asio::awaitable<StreamItem> next() override {
    std::size_t want = kChunkSize;
    if (remaining_) {
      if (*remaining_ == 0) co_return std::nullopt;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *remaining_));
    }
    auto chunk = co_await run_blocking([this, want]() -> Result<Bytes> {
      Bytes buffer(want);
      auto got = posix::read_at(file_, buffer, offset_);
      if (!got) return std::unexpected(ProviderError::internal("failed reading object data"));
      // A read can return fewer bytes than asked for, so the buffer is cut to what arrived; at the
      // end of the file that leaves it empty.
      buffer.resize(*got);
      return buffer;
    });
    if (!chunk) co_return StreamItem(std::unexpected(std::move(chunk).error()));
    // `want` is never 0 here, because a used-up limit has already returned above, so an empty
    // chunk can only mean the end of the file.
    if (chunk->empty()) co_return std::nullopt;
    offset_ += chunk->size();
    // Cannot wrap below zero, since `want` was capped at *remaining_ before the read.
    if (remaining_) *remaining_ -= chunk->size();
    co_return StreamItem(std::make_shared<const Bytes>(std::move(*chunk)));
  }

 private:
  posix::Fd file_;
  std::uint64_t offset_;
  std::optional<std::uint64_t> remaining_;
};

// The stream takes over the descriptor, so the file stays open for as long as its source lives.
// Passing no limit reads to the end of the file.
ByteStream file_chunk_stream(posix::Fd file, std::uint64_t offset,
                             std::optional<std::uint64_t> limit) {
  return ByteStream(std::make_unique<FileChunkSource>(std::move(file), offset, limit));
}

// An open object with its size at the time of opening; the file may still grow or shrink while it
// is being read.
struct OpenObject {
  posix::Fd file;
  std::uint64_t size = 0;
};

// Opens the object of `key` for reading. Only a regular file is an object: a folder, a pipe or a
// device at the key is ObjectNotFound like a missing file, and a link PermissionDenied.
Result<OpenObject> open_object(const std::filesystem::path& root, const KeyPath& path,
                               const std::string& key, const ProviderError& no_metadata) {
  // Shared by a folder that cannot be opened and a file that cannot be opened, while `no_metadata`
  // lets each caller word the fstat failure itself.
  const ProviderError cannot_open = ProviderError::internal("failed to open object");
  auto root_fd = TRY(open_root(root));
  auto folder = TRY(open_object_folder(root_fd, path, key, cannot_open));
  auto file = posix::open_read_at(folder, path.name);
  if (!file) {
    if (file.error().not_found()) return std::unexpected(ProviderError::not_found(key));
    if (file.error().is_link()) return std::unexpected(ProviderError::permission_denied());
    return std::unexpected(cannot_open);
  }
  // The type and size come from the open descriptor rather than the path, so they describe the
  // very file that will be read, even if the name is replaced meanwhile.
  auto st = posix::fstat(*file);
  if (!st) return std::unexpected(no_metadata);
  if (posix::type_of(*st) != posix::FileType::kRegular) {
    return std::unexpected(ProviderError::not_found(key));
  }
  return OpenObject{std::move(*file), static_cast<std::uint64_t>(st->st_size)};
}

}  // namespace

ProviderHandle make_provider(LocalFolderConfig config, base::fs::Fs& fs) {
  return std::make_shared<LocalFolderProvider>(std::move(config.root), config.read_only, fs);
}

// Only the address of `fs` is kept, so the caller must keep it alive for as long as the provider.
LocalFolderProvider::LocalFolderProvider(std::filesystem::path root, bool read_only,
                                         base::fs::Fs& fs)
    : root_(std::move(root)), read_only_(read_only), fs_(&fs) {}

Result<void> LocalFolderProvider::validate_configuration() const {
  // Looks at the text of the path only; whether the folder exists is left to health_check. The
  // empty test comes first because front() needs at least one character.
  if (root_.native().empty() || root_.native().front() != '/') {
    return std::unexpected(ProviderError::internal("local storage root must be an absolute path"));
  }
  return {};
}

// A bad state is returned as a report with its message, not as an error. The checks go from
// missing root to read-only to a trial write, so a read-only provider never creates a probe file.
Task<HealthReport> LocalFolderProvider::health_check() {
  co_return co_await run_blocking([this]() -> Result<HealthReport> {
    if (!posix::stat(root_)) {
      return HealthReport{false, false, "local storage root does not exist"};
    }
    if (read_only_) {
      return HealthReport{true, false, "local storage root is reachable (read-only dev mode)"};
    }
    const auto probe_written = [this] {
      auto root = posix::open_folder(root_);
      if (!root) return false;
      const std::string name = new_health_probe_name();
      auto probe = posix::create_new_at(*root, name);
      if (!probe) return false;
      static constexpr std::uint8_t kProbe[] = {'p', 'r', 'o', 'b', 'e'};
      // The outcome is kept instead of returned at once, so that the probe file is removed even
      // when the write failed. The result of that removal does not affect the answer.
      const bool written = posix::write_all(*probe, kProbe).has_value();
      (void)posix::unlink_at(*root, name);
      return written;
    };
    if (!probe_written()) {
      return HealthReport{true, false, "local storage root is reachable but not writable"};
    }
    // Create-only writes publish with a link that fails when the name exists.
    return HealthReport{true, true, "local storage root is reachable and writable", true};
  });
}

Task<ObjectListing> LocalFolderProvider::list_objects(
    std::string prefix, std::optional<std::string> continuation_token) {
  // Capturing by reference works because the parameters are taken by value and live in the
  // coroutine frame until the awaited work is done.
  co_return co_await run_blocking([&] { return list_page(root_, prefix, continuation_token); });
}

// The key's syntax is checked before the disk is touched, and the object is opened before the
// stream is returned. A missing key therefore fails this call, while later read errors arrive as
// stream items.
Task<ByteStream> LocalFolderProvider::get_object(std::string key) {
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  auto opened = co_await run_blocking([&] {
    return open_object(root_, path, key, ProviderError::internal("failed to open object"));
  });
  OpenObject object = CO_TRY(std::move(opened));
  co_return file_chunk_stream(std::move(object.file), 0, std::nullopt);
}

Task<ByteStream> LocalFolderProvider::get_object_range(std::string key, std::uint64_t start,
                                                       std::uint64_t end) {
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  // The object is opened even for an empty range, so that a missing key still fails.
  auto opened = co_await run_blocking([&] {
    return open_object(root_, path, key, ProviderError::internal("failed reading object metadata"));
  });
  OpenObject object = CO_TRY(std::move(opened));
  // `end` is exclusive: for a 10-byte object, 4 to 10 gives 6 bytes, 10 to 10 gives none and 4 to
  // 11 is refused. Refusing start > end also keeps the unsigned end - start from wrapping.
  if (start > end || end > object.size) {
    co_return std::unexpected(ProviderError::internal("invalid byte range for object"));
  }
  co_return file_chunk_stream(std::move(object.file), start, end - start);
}

Task<ObjectMeta> LocalFolderProvider::head_object(std::string key) {
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  co_return co_await run_blocking([&]() -> Result<ObjectMeta> {
    const ProviderError no_metadata = ProviderError::internal("failed to read object metadata");
    auto root = TRY(open_root(root_));
    auto folder = TRY(open_object_folder(root, path, key, no_metadata));
    // Examines the entry itself without following a link, so that a link can be refused below. The
    // outcomes match those of open_object, but the file is never opened.
    auto st = posix::lstat_at(folder, path.name);
    if (!st) {
      if (st.error().not_found()) return std::unexpected(ProviderError::not_found(key));
      return std::unexpected(no_metadata);
    }
    switch (posix::type_of(*st)) {
      case posix::FileType::kRegular:
        return ObjectMeta{key, std::nullopt, static_cast<std::uint64_t>(st->st_size)};
      case posix::FileType::kLink:
        return std::unexpected(ProviderError::permission_denied());
      case posix::FileType::kFolder:
      case posix::FileType::kOther:
        break;
    }
    // Reached by folders and other special entries, which count as no object at all.
    return std::unexpected(ProviderError::not_found(key));
  });
}

Task<UsageReport> LocalFolderProvider::get_usage() {
  // Only the bytes in use are worked out, so the report leaves the quota empty.
  auto total = co_await run_blocking([this] { return used_bytes(root_); });
  const std::uint64_t used = CO_TRY(std::move(total));
  co_return UsageReport{.used_bytes = used, .quota_bytes = std::nullopt};
}

Task<std::uint64_t> LocalFolderProvider::sweep_stale_temporaries(std::chrono::seconds age) {
  // The cutoff is fixed before the blocking work is handed over, so a delay in starting the sweep
  // does not move it. An age of 3600 seconds puts it one hour back.
  const auto before = std::chrono::system_clock::now() - age;
  co_return co_await run_blocking([&] { return sweep_temp_files(root_, before); });
}

ProviderCapabilities LocalFolderProvider::capabilities() const {
  // These values are fixed and do not depend on read_only_; whether the root can be written to
  // shows up in health_check instead.
  return {.range_reads = true,
          .read_after_write = true,
          .object_versioning = false,
          .etags = false,
          .multipart_uploads = true,
          .server_side_encryption = false,
          .object_locking = false,
          .presigned_urls = false};
}

}  // namespace tamblorix::provider_api::local_folder
