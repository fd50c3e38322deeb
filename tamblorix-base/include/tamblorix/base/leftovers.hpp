#pragma once

// Our own leftovers: files and folders that an operation writes under a temporary name of its
// own and that it renames into place or removes when it ends, so that only a killed process
// leaves one behind. While the operation runs it holds a Claim (an exclusive lock) on what it
// writes. A sweep removes an entry only when its name is ours, it is older than the process that
// sweeps (so a name made a moment ago and not yet claimed is never taken), and it can be
// claimed; it holds that claim while it removes the entry, so two processes never remove each
// other's work. A lock goes with the process that held it, so a killed writer's leftover can
// always be claimed.
//
// Everything here blocks on the file system.

#include <time.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "tamblorix/base/posix.hpp"

namespace tamblorix::base::leftovers {

// An exclusive lock on one file or folder, held until the Claim goes (or its process ends).
class Claim {
 public:
  Claim() = default;

  // Claims the file or folder `name` of `folder`, never through a link. A claim someone else
  // holds fails with EWOULDBLOCK.
  [[nodiscard]] static posix::SysResult<Claim> take(const posix::Fd& folder, std::string_view name);
  // Claims an open file or folder.
  [[nodiscard]] static posix::SysResult<Claim> of(posix::Fd fd);

  [[nodiscard]] bool held() const { return fd_.get() >= 0; }

 private:
  explicit Claim(posix::Fd fd) : fd_(std::move(fd)) {}

  posix::Fd fd_;
};

// When this process started, by the wall clock: the time its kernel record gives where there is
// one (a forked child has its own), else the time this library was loaded.
[[nodiscard]] timespec process_start();

// Whether a name is one of the operation's own leftover names.
using Ours = std::function<bool(std::string_view name)>;

// Which entries a sweep may take by their age.
enum class Age {
  // Only those last modified before this process started: for names a writer makes a moment
  // before it claims them.
  kBeforeThisProcess,
  // Any: for names their writers claim through create_claimed, which leaves no moment unclaimed.
  kAny,
};

// Removes every entry of `folder` that `ours` accepts, that `age` allows and that nobody holds a
// Claim on; a folder goes with everything in it, links inside it removed as links. Returns how
// many entries were removed. An entry that cannot be examined, claimed or removed stays for a
// later sweep; nothing is reported.
std::uint64_t sweep(const posix::Fd& folder, const Ours& ours, Age age = Age::kBeforeThisProcess);

// Creates the new, empty file `name` in `folder` (`mode` before the umask) and claims it, in a
// way that a sweep with Age::kAny can never take: a sweep that claimed the file first wins, and
// this fails with EWOULDBLOCK (or the file is gone, ENOENT); the caller tries another name.
[[nodiscard]] posix::SysResult<Claim> create_claimed(const posix::Fd& folder, std::string_view name,
                                                     mode_t mode = 0600);

// True when `text` is `count` lowercase hex digits and nothing else: the random part of most of
// our temporary names.
[[nodiscard]] bool is_lower_hex(std::string_view text, std::size_t count);

}  // namespace tamblorix::base::leftovers
