#pragma once

// The folder tree under a local-folder provider's root: reaching the folder of a key without ever
// passing through a symbolic link, and the walks behind listings and usage. Everything here
// blocks on the file system and runs on the runtime's blocking pool.
//
// Every walk starts from a descriptor of the root and goes down one name at a time with
// O_NOFOLLOW, so a link swapped in anywhere below the root is refused at the moment it is met
// instead of being checked first and followed later.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "local_keys.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::local_folder {

namespace posix = base::posix;

inline constexpr std::size_t kPageSize = 1000;

// The root as configured, following a link (the root itself may be one). ProviderUnavailable
// "local storage root is unreachable" when it cannot be opened as a folder.
[[nodiscard]] Result<posix::Fd> open_root(const std::filesystem::path& root);

// Why a walk down a key's folders stopped short.
enum class WalkStop {
  kMissing,    // a folder does not exist
  kLink,       // a symbolic link stands where a folder was expected
  kNotFolder,  // something else stands there
  kFailed,     // the file system refused (permissions, I/O, ...)
};

// The folder at `folders` below `root` (a fresh descriptor of the root when empty). With
// `create`, missing folders are made as the walk goes (a folder made meanwhile by another
// writer is fine).
[[nodiscard]] std::expected<posix::Fd, WalkStop> open_folders(
    const posix::Fd& root, std::span<const std::string_view> folders, bool create);

// The folder holding the object of `path` for reading or removing it. A missing folder is
// ObjectNotFound carrying `key`, a link PermissionDenied, any other stop `otherwise`.
[[nodiscard]] Result<posix::Fd> open_object_folder(const posix::Fd& root, const KeyPath& path,
                                                   std::string_view key,
                                                   const ProviderError& otherwise);

// The folder holding the object of `path`, made where missing, for a write. A link on the way
// is PermissionDenied, any other failure "failed to prepare storage directory".
[[nodiscard]] Result<posix::Fd> make_object_folder(const posix::Fd& root, const KeyPath& path);

// PermissionDenied when the entry `name` of `folder` is a symbolic link; a missing entry or one
// that cannot be examined passes (the operation that follows reports it).
[[nodiscard]] Result<void> refuse_link(const posix::Fd& folder, std::string_view name);

// One page of the objects whose keys begin with `prefix` and sort after `after`, in ascending
// byte order: at most kPageSize entries and, when more follow, the last key as token. Only the
// prefix's folder is walked, in key order, and the walk stops once the page is full. A missing
// root lists as empty; a failure is "failed to list local storage".
[[nodiscard]] Result<ObjectListing> list_page(const std::filesystem::path& root,
                                              std::string_view prefix,
                                              const std::optional<std::string>& after);

// The bytes of every regular file under the root except the provider's own (whose names are
// UTF-8 with an internal prefix). A missing root counts 0; a failure is "failed to compute local
// usage".
[[nodiscard]] Result<std::uint64_t> used_bytes(const std::filesystem::path& root);

}  // namespace tamblorix::provider_api::local_folder
