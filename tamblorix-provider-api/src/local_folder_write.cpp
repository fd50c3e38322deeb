// The local-folder provider's writes: put, delete, copy, and multipart uploads staged as part
// files beside the object.

#include <blake3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "local_folder.hpp"
#include "local_keys.hpp"
#include "local_publish.hpp"
#include "local_tree.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

using base::runtime::run_blocking;

// The most body bytes gathered before they are written.
constexpr std::size_t kWriteBatch = 1 << 20;

std::unexpected<ProviderError> refused() {
  return std::unexpected(ProviderError::permission_denied());
}

// The key of an upload, after the id has been checked: part files are named after the id, so
// only the form this provider issues may reach a file name.
Result<KeyPath> check_upload(const MultipartUpload& upload) {
  auto path = TRY(validate_key_syntax(upload.key));
  if (!is_upload_id(upload.upload_id)) return refused();
  return path;
}

}  // namespace

Task<PutResult> LocalFolderProvider::put_object(std::string key, ByteStream body,
                                                std::optional<std::uint64_t> /*content_length*/,
                                                PutOptions options) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  auto staging = co_await run_blocking([&]() -> Result<StagedWrite> {
    auto root = TRY(open_root(root_));
    return stage_write(root, path, *fs_);
  });
  StagedWrite staged = CO_TRY(std::move(staging));

  // The chunks are written (and, when a digest is expected, hashed) on the blocking pool as they
  // arrive, gathered up to kWriteBatch bytes per trip there: a body of small frames that are
  // ready at once would otherwise pay a hand-over to the pool and back for each. The body is
  // never held whole.
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint64_t size = 0;
  std::optional<ProviderError> failure;
  std::vector<SharedBytes> batch;
  std::size_t batched = 0;
  for (;;) {
    StreamItem item = co_await body.next();
    if (item && !*item) {
      failure = std::move(*item).error();
      break;
    }
    const bool ended = !item;
    if (!ended) {
      batched += (**item)->size();
      batch.push_back(std::move(**item));
    }
    if (!batch.empty() && (ended || batched >= kWriteBatch)) {
      auto written = co_await run_blocking([&]() -> bool {
        for (const SharedBytes& chunk : batch) {
          if (options.expected_hash) blake3_hasher_update(&hasher, chunk->data(), chunk->size());
          if (!base::fs::write_all(*fs_, "local:write:data", staged.fd(), *chunk)) return false;
        }
        return true;
      });
      if (!written) {
        failure = ProviderError::internal("failed writing object data");
        break;
      }
      size += batched;
      batch.clear();
      batched = 0;
    }
    if (ended) break;
  }
  if (!failure && options.expected_hash) {
    Hash32 digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    if (digest != *options.expected_hash) {
      failure = ProviderError::integrity_mismatch("ciphertext hash mismatch");
    }
  }
  if (failure) {
    co_await run_blocking([&] { staged.discard(); });
    co_return std::unexpected(std::move(*failure));
  }

  auto published = co_await run_blocking([&] {
    return publish(staged, path.name, options.if_absent,
                   {.sync = "failed syncing object data", .finalize = "failed to finalize write"});
  });
  CO_TRY(std::move(published));
  co_return PutResult{.etag = std::nullopt, .size = size};
}

Task<void> LocalFolderProvider::delete_object(std::string key) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  co_return co_await run_blocking([&]() -> Result<void> {
    const ProviderError failed = ProviderError::internal("failed to delete object");
    auto root = TRY(open_root(root_));
    auto folder = TRY(open_object_folder(root, path, key, failed));
    TRY(refuse_link(folder, path.name));
    auto removed = posix::unlink_at(folder, path.name);
    if (removed) return {};
    // A folder at the key is not an object, and unlink never removes one.
    if (removed.error().not_found() || removed.error().is_a_folder()) {
      return std::unexpected(ProviderError::not_found(key));
    }
    return std::unexpected(failed);
  });
}

Task<void> LocalFolderProvider::copy_object(std::string source_key, std::string destination_key) {
  if (read_only_) co_return refused();
  const KeyPath source = CO_TRY(validate_key_syntax(source_key));
  const KeyPath destination = CO_TRY(validate_key_syntax(destination_key));
  co_return co_await run_blocking([&]() -> Result<void> {
    const ProviderError missing = ProviderError::not_found(source_key);
    auto root = TRY(open_root(root_));
    // The source is checked before anything is made for the destination.
    auto source_folder = TRY(open_object_folder(root, source, source_key, missing));
    auto from = posix::open_read_at(source_folder, source.name);
    if (!from)
      return std::unexpected(from.error().is_link() ? ProviderError::permission_denied() : missing);
    auto st = posix::fstat(*from);
    if (!st || posix::type_of(*st) != posix::FileType::kRegular) return std::unexpected(missing);

    auto staged = TRY(stage_write(root, destination, *fs_));
    if (!posix::copy_all(*from, staged.fd())) {
      staged.discard();
      return std::unexpected(ProviderError::internal("failed to copy object"));
    }
    return publish(staged, destination.name, /*create_only=*/false,
                   {.sync = "failed to copy object", .finalize = "failed to finalize copy"});
  });
}

Task<MultipartUpload> LocalFolderProvider::begin_multipart_upload(std::string key) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(validate_key_syntax(key));
  auto prepared = co_await run_blocking([&]() -> Result<void> {
    auto root = TRY(open_root(root_));
    auto folder = TRY(make_object_folder(root, path));
    return refuse_link(folder, path.name);
  });
  CO_TRY(std::move(prepared));
  co_return MultipartUpload{.upload_id = new_upload_id(), .key = std::move(key)};
}

Task<UploadedPart> LocalFolderProvider::upload_part(MultipartUpload upload,
                                                    std::uint32_t part_number, SharedBytes bytes) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(check_upload(upload));
  auto written = co_await run_blocking([&]() -> Result<void> {
    auto root = TRY(open_root(root_));
    auto folder = TRY(make_object_folder(root, path));
    TRY(refuse_link(folder, path.name));
    static const Bytes kNoBytes;
    auto file = posix::create_or_truncate_at(folder, part_name(upload.upload_id, part_number));
    if (!file || !posix::write_all(*file, bytes ? *bytes : kNoBytes)) {
      return std::unexpected(ProviderError::internal("failed writing multipart part"));
    }
    return {};
  });
  CO_TRY(std::move(written));
  co_return UploadedPart{
      .etag = std::nullopt, .part_number = part_number, .size = bytes ? bytes->size() : 0};
}

namespace {

// Appends the listed parts in ascending order to the staged file; the bytes assembled.
Result<std::uint64_t> assemble(const posix::Fd& folder, std::string_view upload_id,
                               const std::vector<std::uint32_t>& numbers, const posix::Fd& into) {
  std::uint64_t total = 0;
  for (const std::uint32_t number : numbers) {
    auto part = posix::open_read_at(folder, part_name(upload_id, number));
    const auto st = part ? posix::fstat(*part) : posix::SysResult<struct stat>();
    if (!part || !st || posix::type_of(*st) != posix::FileType::kRegular) {
      return std::unexpected(ProviderError::internal("missing multipart part"));
    }
    auto copied = posix::copy_all(*part, into);
    if (!copied) {
      return std::unexpected(ProviderError::internal("failed assembling multipart object"));
    }
    total += *copied;
  }
  return total;
}

}  // namespace

Task<PutResult> LocalFolderProvider::complete_multipart_upload(MultipartUpload upload,
                                                               std::vector<UploadedPart> parts) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(check_upload(upload));
  std::vector<std::uint32_t> numbers;
  numbers.reserve(parts.size());
  for (const UploadedPart& part : parts) numbers.push_back(part.part_number);
  std::sort(numbers.begin(), numbers.end());
  // A part listed twice would be assembled twice; the list is refused and the parts stay for a
  // corrected completion.
  if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) {
    co_return std::unexpected(ProviderError::internal("duplicate multipart part number"));
  }
  co_return co_await run_blocking([&]() -> Result<PutResult> {
    auto root = TRY(open_root(root_));
    auto staged = TRY(stage_write(root, path, *fs_));
    auto total = assemble(staged.folder(), upload.upload_id, numbers, staged.fd());
    // The listed parts are consumed whatever the outcome; a caller that tries again uploads
    // them again.
    for (const std::uint32_t number : numbers) {
      (void)posix::unlink_at(staged.folder(), part_name(upload.upload_id, number));
    }
    if (!total) {
      staged.discard();
      return std::unexpected(std::move(total).error());
    }
    TRY(publish(staged, path.name, /*create_only=*/false,
                {.sync = "failed syncing multipart object",
                 .finalize = "failed to finalize multipart object"}));
    return PutResult{.etag = std::nullopt, .size = *total};
  });
}

Task<void> LocalFolderProvider::abort_multipart_upload(MultipartUpload upload) {
  if (read_only_) co_return refused();
  const KeyPath path = CO_TRY(check_upload(upload));
  co_return co_await run_blocking([&]() -> Result<void> {
    auto root = TRY(open_root(root_));
    auto folder = open_folders(root, path.folders, /*create=*/false);
    if (!folder) {
      if (folder.error() == WalkStop::kLink) return refused();
      return {};  // no folder, no parts
    }
    TRY(refuse_link(*folder, path.name));
    auto entries = posix::list_folder(*folder);
    if (!entries) return {};
    const std::string prefix = part_prefix(upload.upload_id);
    for (const posix::DirEntry& entry : *entries) {
      if (entry.name.starts_with(prefix)) (void)posix::unlink_at(*folder, entry.name);
    }
    return {};
  });
}

}  // namespace tamblorix::provider_api::local_folder
