#pragma once

// The one way a file is written whole: the bytes go to a temporary file in the destination's own
// folder, are forced to disk there, and the finished file is renamed onto its final name; the
// folder is then forced to disk too, so that a finished write survives a power loss. A reader
// therefore sees the earlier file or the new one, never a part of one, and a crash leaves at most
// the temporary file behind.
//
//   auto file = TRY(AtomicFile::create(std::move(folder), ".tmp-1234", Create::kExclusive));
//   TRY(posix::write_all(file.fd(), bytes));
//   TRY(file.commit("name", Existing::kReplace));
//
// Everything here blocks on the file system.

#include <expected>
#include <string>
#include <string_view>

#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/posix.hpp"

namespace tamblorix::base::atomic_file {

// How the temporary file is opened (kExclusive: for names no other writer can choose; kTruncate:
// a file left under that name by an earlier, interrupted write is emptied).
using Create = fs::Create;

// What happens to a file already at the final name.
enum class Existing {
  // It is replaced, in one atomic rename.
  kReplace,
  // The write fails with exists() and leaves it untouched: one atomic rename that refuses to
  // replace (renameat2 RENAME_NOREPLACE). Where the file system cannot do that, the rename fails
  // with unsupported() and the temporary file stays for another attempt.
  kKeep,
  // As kKeep for file systems without an atomic no-replace rename: the name is reserved by
  // creating it exclusively (Step::kReserve fails with exists() when a file is there), then the
  // temporary file is renamed over the reservation. Readers can see the empty reservation until
  // the rename; it is removed again if the rename fails, unless another writer has meanwhile put
  // its own file there.
  kKeepByReservation,
};

// The step of a commit that failed.
enum class Step { kSyncFile, kReserve, kRename, kSyncFolder };

struct Failure {
  Step step;
  posix::SysError error;
};

template <class T>
using Result = std::expected<T, Failure>;

// A whole-file write in progress. The temporary file is removed again by discard(), or on
// destruction, unless it has been renamed onto its final name.
class AtomicFile {
 public:
  // Creates the temporary file `temp_name` in `folder` for writing, `mode` before the umask.
  // Something other than a regular file at that name fails with Cause::kNotRegularFile. The
  // file's steps go through `fs`, named "<point>:create", ":fsync", ":rename" and ":sync_dir";
  // `fs` must outlive the AtomicFile.
  [[nodiscard]] static posix::SysResult<AtomicFile> create(posix::Fd folder, std::string temp_name,
                                                           Create how, mode_t mode = 0666,
                                                           fs::Fs& fs = fs::posix_fs(),
                                                           std::string_view point = "file");

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The folder the file is written in, for related work in the same folder.
  [[nodiscard]] const posix::Fd& folder() const { return folder_; }
  // The temporary file, open for writing until sync(). Write through fs::write_all (with fs()),
  // posix::write_all or posix::copy_all.
  [[nodiscard]] const posix::Fd& fd() const { return file_; }
  [[nodiscard]] const std::string& temp_name() const { return temp_name_; }
  [[nodiscard]] fs::Fs& fs() const { return *fs_; }

  // The three steps of commit(), for callers that act between them.
  //
  // Forces the written bytes to disk and closes the file.
  [[nodiscard]] Result<void> sync();
  // Renames the file onto `name` in the same folder, after sync() if that has not run yet, so
  // that no rename ever exposes bytes that are not on disk. On failure the temporary file stays
  // until discard() or destruction, and the file at `name` is as it was.
  [[nodiscard]] Result<void> publish(std::string_view name, Existing existing);
  // Forces the folder's entries to disk, which makes the rename durable. A failure here leaves
  // the new file in place under its name.
  // REQUIRES: publish() has succeeded.
  [[nodiscard]] Result<void> sync_folder();

  // sync(), publish() and sync_folder().
  [[nodiscard]] Result<void> commit(std::string_view name, Existing existing);

  // Removes the temporary file now (a failure is ignored); nothing is left to remove later.
  void discard();

 private:
  AtomicFile(posix::Fd folder, std::string temp_name, posix::Fd file, fs::Fs& fs,
             std::string_view point)
      : folder_(std::move(folder)),
        temp_name_(std::move(temp_name)),
        file_(std::move(file)),
        fs_(&fs),
        point_(point) {}

  [[nodiscard]] std::string point(std::string_view step) const;

  [[nodiscard]] Result<void> rename_over_reservation(std::string_view name);

  posix::Fd folder_;
  std::string temp_name_;  // empty once renamed or discarded: nothing left to remove
  posix::Fd file_;
  fs::Fs* fs_;
  std::string point_;
  bool synced_ = false;
};

}  // namespace tamblorix::base::atomic_file
