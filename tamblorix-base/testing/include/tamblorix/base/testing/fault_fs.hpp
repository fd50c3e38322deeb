#pragma once

// A file system for fault and crash tests: the POSIX one, except that a test can
//  - fail the `hit`-th step at a point (or the N-th step of any kind) with an errno, or run an
//    action there first (raise SIGKILL in a child process to crash between two steps, pause, look
//    at the disk);
//  - decide every step with a function of its point name;
//  - cut writes short;
//  - lose what was never forced to disk, as a power loss would: drop_unsynced() cuts each file
//    written through it back to its size at its last sync, and undoes the creations and renames
//    of entries whose folder was not synced since (a replaced file comes back). Folders made by
//    make_dirs and removals are taken as durable.
//
// Safe to use from several threads; actions run outside its lock.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/fs.hpp"

namespace tamblorix::base::testing {

class FaultFs final : public fs::PosixFs {
 public:
  // 0 lets the step at `point` run; anything else is the errno it fails with.
  using Decide = std::function<int(std::string_view point)>;
  using WriteCap = std::function<std::size_t(std::string_view point, std::size_t offered)>;

  FaultFs() = default;
  FaultFs(const FaultFs&) = delete;
  FaultFs& operator=(const FaultFs&) = delete;

  // The `hit`-th step named `point` (counting from 1; any step when `point` is empty) runs
  // `action`, then fails with `errnum` (runs when it is 0).
  void on(std::string point, int hit, int errnum, std::function<void()> action = {});
  // Asked at every step after the rules of on() have let it pass.
  void decide(Decide decide);
  // The most bytes each write may take.
  void cap_writes(WriteCap cap);
  // Forgets every rule, the decision and the cap.
  void clear();

  // Cuts back what was not made durable (see above), then forgets it.
  void drop_unsynced();

  [[nodiscard]] posix::SysResult<void> step(std::string_view point) override;
  [[nodiscard]] posix::SysResult<void> make_dirs(std::string_view point,
                                                 const std::filesystem::path& path,
                                                 mode_t mode) override;
  [[nodiscard]] posix::SysResult<posix::Fd> create_at(std::string_view point,
                                                      const posix::Fd& folder,
                                                      std::string_view name, fs::Create how,
                                                      mode_t mode) override;
  [[nodiscard]] posix::SysResult<std::size_t> write(std::string_view point, const posix::Fd& file,
                                                    fs::ByteView bytes) override;
  [[nodiscard]] posix::SysResult<void> sync(std::string_view point, const posix::Fd& fd) override;
  [[nodiscard]] posix::SysResult<void> rename_at(std::string_view point, const posix::Fd& folder,
                                                 std::string_view from, std::string_view to,
                                                 fs::Rename how) override;

 private:
  struct Rule {
    std::string point;
    int hit;
    int errnum;
    std::function<void()> action;
    int seen = 0;
  };
  // A file written through us: its own descriptor, to cut it back even once renamed or closed.
  struct Written {
    dev_t dev;
    ino_t ino;
    posix::Fd fd;
    off_t synced_size;
  };
  // A folder entry made (from empty) or renamed since its folder was last synced.
  struct Entry {
    dev_t dev;
    ino_t ino;
    posix::Fd folder;
    std::string from;  // empty for a created entry
    std::string to;
    std::optional<std::vector<std::uint8_t>> replaced;  // the bytes of a file the rename replaced
    mode_t replaced_mode = 0;
  };

  // Runs the rules and the decision for `point`: 0 or an errno.
  [[nodiscard]] int check(std::string_view point);
  void track_written(const posix::Fd& file);
  void track_entry(const posix::Fd& folder, std::string from, std::string to);

  std::mutex mutex_;
  std::vector<Rule> rules_;
  Decide decide_;
  WriteCap cap_;
  std::vector<Written> written_;
  std::vector<Entry> entries_;
};

}  // namespace tamblorix::base::testing
