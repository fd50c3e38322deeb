#pragma once

// The file an export writes its plaintext to before it takes the destination's name. Where the
// file system allows it the file has no name at all until it is complete (O_TMPFILE), so that a
// crash leaves nothing behind; elsewhere it is a hidden file named with kTempPrefix, locked while
// it is written. A file linked under such a name on its way over an existing destination is
// locked too. Leftovers of a killed export (no longer locked) are swept by the next export into
// that folder, and by the next unlock of the drive (see pending_exports.hpp). Created 0600; on
// commit it takes the mode (and, where permitted, the owner) of the file it replaces, or the
// usual mode of a new file.

#include <cstdint>
#include <functional>
#include <string>

#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/error.hpp"

namespace tamblorix::core::exporting {

// Removes the named temporary files in `folder` of exports that are no longer running (older
// than this process and not locked); returns how many.
std::uint64_t sweep_leftovers(const base::posix::Fd& folder);

class ExportTemp {
 public:
  // Creates the file in `folder`; it is synced and renamed through `fs`, which must outlive it.
  // `before_named` runs only where the file must have a name from the start, before the name is
  // made (so that the caller can note the folder for the next unlock's sweep); its failure fails
  // the creation.
  [[nodiscard]] static contracts::error::Result<ExportTemp> create(
      base::posix::Fd folder, base::fs::Fs& fs,
      const std::function<contracts::error::Result<void>()>& before_named);

  ExportTemp(ExportTemp&& other) noexcept;
  ExportTemp& operator=(ExportTemp&&) noexcept = delete;
  ExportTemp(const ExportTemp&) = delete;
  ExportTemp& operator=(const ExportTemp&) = delete;
  // Removes the named file unless it was committed; an unnamed one goes with its descriptor.
  ~ExportTemp();

  [[nodiscard]] const base::posix::Fd& fd() const { return file_; }
  // True when the file has a name while it is written (the file system offers no O_TMPFILE).
  [[nodiscard]] bool named() const { return !name_.empty(); }

  // Forces the file to disk and gives it the name `target` in the folder, replacing a file
  // there only with `overwrite` ("export:destination_exists" otherwise). The name lasts once
  // sync_folder has succeeded too.
  [[nodiscard]] contracts::error::Result<void> commit(const std::string& target, bool overwrite);

  // Forces the folder's entries to disk. Apart from commit so that the caller can run it beside
  // other waits for the disk; it only reads the folder's descriptor.
  [[nodiscard]] contracts::error::Result<void> sync_folder() const;

 private:
  ExportTemp(base::posix::Fd folder, base::posix::Fd file, std::string name, base::fs::Fs& fs)
      : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)), fs_(&fs) {}

  // Renames the named file `name` onto `target`.
  [[nodiscard]] base::posix::SysResult<void> rename_linked(const std::string& name,
                                                           const std::string& target,
                                                           base::fs::Rename how);

  [[nodiscard]] contracts::error::Result<void> link_unnamed(const std::string& target,
                                                            bool overwrite);

  base::posix::Fd folder_;
  base::posix::Fd file_;
  std::string name_;  // the temporary name while it is ours to remove; empty otherwise
  base::fs::Fs* fs_;
};

}  // namespace tamblorix::core::exporting
