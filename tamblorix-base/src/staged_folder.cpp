/*
 * Builds a folder under a staging name and gives it its final name with one rename, so the final
 * name never shows a half-filled folder. create makes and claims the folder, sync forces its
 * contents to disk, and publish renames it and syncs the parent. Call sync before publish; the
 * code does not enforce it. A folder that was never published is removed by the destructor.
 */
#include "tamblorix/base/staged_folder.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tamblorix::base {
namespace {

// Deeper trees than any we build are refused rather than followed down without end.
constexpr int kMaxDepth = 64;

// Works from the leaves up, syncing each folder after its contents. Links and special files are
// skipped, and an empty `sync_file` means only folders are synced.
posix::SysResult<void> sync_tree(const posix::Fd& dir, const StagedFolder::SyncFile& sync_file,
                                 int depth) {
  // The top folder is depth 0, so depth 64 still passes and 65 fails. Each level keeps a
  // descriptor open, which this bounds too.
  if (depth > kMaxDepth) return std::unexpected(posix::SysError::from_errno(ELOOP));
  auto entries = posix::list_folder(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (entry.type == posix::FileType::kFolder) {
      auto inner = posix::open_folder_at(dir, entry.name);
      if (!inner) return std::unexpected(inner.error());
      if (auto synced = sync_tree(*inner, sync_file, depth + 1); !synced) return synced;
    } else if (entry.type == posix::FileType::kRegular && sync_file && sync_file(entry.name)) {
      auto file = posix::open_at(dir, entry.name, O_RDONLY);
      if (!file) return std::unexpected(file.error());
      if (auto synced = posix::fsync(*file); !synced) return synced;
    }
  }
  return posix::fsync(dir);
}

}  // namespace

// Keeps a pointer to `fs`, which must outlive the result.
posix::SysResult<StagedFolder> StagedFolder::create(const std::filesystem::path& parent,
                                                    std::string staging_name, mode_t mode,
                                                    fs::Fs& fs, std::string steps) {
  auto parent_fd = posix::open_folder(parent);
  if (!parent_fd) return std::unexpected(parent_fd.error());
  if (auto made = posix::make_folder_at(*parent_fd, staging_name, mode); !made) {
    return std::unexpected(made.error());
  }
  auto path = parent / staging_name;
  auto claim = leftovers::Claim::take(*parent_fd, staging_name);
  if (!claim) {
    // Removal errors are dropped so that the caller gets the claim's error.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return std::unexpected(claim.error());
  }
  return StagedFolder(std::move(*parent_fd), std::move(path), std::move(staging_name),
                      std::move(*claim), fs, std::move(steps));
}

StagedFolder::StagedFolder(posix::Fd parent, std::filesystem::path path, std::string name,
                           leftovers::Claim claim, fs::Fs& fs, std::string steps)
    : fs_(&fs),
      steps_(std::move(steps)),
      parent_(std::move(parent)),
      path_(std::move(path)),
      name_(std::move(name)),
      claim_(std::move(claim)) {}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : fs_(other.fs_),
      steps_(std::move(other.steps_)),
      parent_(std::move(other.parent_)),
      path_(std::exchange(other.path_, {})),
      name_(std::move(other.name_)),
      claim_(std::move(other.claim_)),
      published_(other.published_) {}

StagedFolder::~StagedFolder() {
  if (path_.empty() || published_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

posix::SysResult<void> StagedFolder::sync(const SyncFile& sync_file) {
  // name_ keeps the staging name after publish, so this works only before it.
  auto folder = posix::open_folder_at(parent_, name_);
  if (!folder) return std::unexpected(folder.error());
  return sync_tree(*folder, sync_file, 0);
}

posix::SysResult<void> StagedFolder::publish(std::string_view name) {
  if (auto renamed = fs_->rename_at(steps_ + ":rename", parent_, name_, name,
                                    fs::Rename::kNoReplace);
      !renamed) {
    return renamed;
  }
  // Set before the parent is synced: if that sync fails, the caller gets the error but the folder
  // keeps its final name and is not removed.
  published_ = true;
  path_ = path_.parent_path() / name;
  return fs_->sync(steps_ + ":sync_parent", parent_);
}

}  // namespace tamblorix::base
