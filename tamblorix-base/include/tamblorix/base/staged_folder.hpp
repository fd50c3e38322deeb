#pragma once

// A folder built aside and moved into place whole. The builder makes a new folder under a
// staging name beside the place it belongs, fills it, forces it to disk and renames it, without
// replacing anything, to its final name; then it forces the parent. Whoever lists the parent
// sees the folder complete under its final name or not at all. A build that fails removes the
// staging folder; one that is killed leaves it, unclaimed, for a sweep (base::leftovers) whose
// names match the builder's staging names.
//
// Everything here blocks on the file system.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"

namespace tamblorix::base {

class StagedFolder {
 public:
  // Which regular files below the staging folder sync() forces to disk, by name: those the
  // filler did not force itself. Folders are always forced.
  using SyncFile = std::function<bool(std::string_view name)>;

  // Makes the new folder `staging_name` in `parent` (an exclusive mkdir, `mode` before the
  // umask, so no two builders ever share one) and claims it until it is published or removed,
  // so that no sweep takes it meanwhile. `staging_name` is one entry name (posix *_at rules).
  // The rename and the parent's flush go through `fs`, as the steps "<steps>:rename" and
  // "<steps>:sync_parent".
  [[nodiscard]] static posix::SysResult<StagedFolder> create(const std::filesystem::path& parent,
                                                             std::string staging_name,
                                                             mode_t mode = 0700,
                                                             fs::Fs& fs = fs::posix_fs(),
                                                             std::string steps = "staged");

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  // Removes the staging folder and everything in it, unless it was published.
  ~StagedFolder();

  // The staging folder, for the caller to fill; once published, the folder under its final name.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Forces the files `sync_file` accepts and every folder of the staging tree to disk, deepest
  // first and the staging folder last; links are not followed.
  [[nodiscard]] posix::SysResult<void> sync(const SyncFile& sync_file = {});

  // Renames the staging folder to `name` in the parent when nothing is there, then forces the
  // parent to disk. A name already taken fails with exists() (or ENOTEMPTY where the system says
  // so for a folder) and leaves the folder staged, for another name. Once renamed the folder is
  // the caller's, even when forcing the parent fails: published() says which happened.
  // REQUIRES: sync() succeeded since the folder was last changed.
  [[nodiscard]] posix::SysResult<void> publish(std::string_view name);

  [[nodiscard]] bool published() const { return published_; }

 private:
  StagedFolder(posix::Fd parent, std::filesystem::path path, std::string name,
               leftovers::Claim claim, fs::Fs& fs, std::string steps);

  fs::Fs* fs_;
  std::string steps_;
  posix::Fd parent_;
  std::filesystem::path path_;
  std::string name_;
  leftovers::Claim claim_;
  bool published_ = false;
};

}  // namespace tamblorix::base
