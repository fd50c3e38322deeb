#include "tamblorix/base/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace tamblorix::base::leftovers {
namespace {

namespace posix = base::posix;

// Deeper trees than any we write are left alone rather than followed down without end.
constexpr int kMaxDepth = 64;

constexpr std::int64_t kNanos = 1'000'000'000;

std::int64_t nanos_of(const timespec& t) { return t.tv_sec * kNanos + t.tv_nsec; }

timespec clock_now(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return t;
}

// The fallback start: set when the library is loaded, before any of our work can begin.
const timespec kLoaded = clock_now(CLOCK_REALTIME);

// The start in clock ticks after boot, field 22 of /proc/self/stat; the command name before it
// is in parentheses and may hold spaces, so the fields are counted after its closing one.
std::optional<std::int64_t> start_ticks() {
  std::ifstream in("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoll(field);
  } catch (...) {
    return std::nullopt;
  }
}

bool older_than(const struct stat& st, const timespec& start) {
  return nanos_of(st.st_mtim) < nanos_of(start);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the folder `name` of `dir` with everything in it, links as links.
posix::SysResult<void> remove_tree(const posix::Fd& dir, std::string_view name, int depth) {
  if (depth > kMaxDepth) return std::unexpected(posix::SysError::from_errno(ELOOP));
  const auto inner = posix::open_folder_at(dir, name);
  if (!inner) return std::unexpected(inner.error());
  const auto entries = posix::list_folder(*inner);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    const auto gone = entry.type == posix::FileType::kFolder
                          ? remove_tree(*inner, entry.name, depth + 1)
                          : posix::unlink_at(*inner, entry.name);
    if (!gone) return gone;
  }
  return posix::remove_folder_at(dir, name);
}

}  // namespace

posix::SysResult<Claim> Claim::take(const posix::Fd& folder, std::string_view name) {
  // O_NONBLOCK: a pipe planted under the name must not hold the open.
  auto fd = posix::open_at(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  return of(std::move(*fd));
}

posix::SysResult<Claim> Claim::of(posix::Fd fd) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Claim(std::move(fd));
    if (errno != EINTR) return std::unexpected(posix::SysError::from_errno(errno));
  }
}

timespec process_start() {
  const auto ticks = start_ticks();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || hz <= 0) return kLoaded;
  // The kernel counts from boot on the clock that includes suspended time.
  const std::int64_t since_boot = *ticks * (kNanos / hz);
  const std::int64_t start = nanos_of(clock_now(CLOCK_REALTIME)) -
                             (nanos_of(clock_now(CLOCK_BOOTTIME)) - since_boot);
  return timespec{.tv_sec = start / kNanos, .tv_nsec = start % kNanos};
}

posix::SysResult<Claim> create_claimed(const posix::Fd& folder, std::string_view name,
                                       mode_t mode) {
  auto file = posix::create_new_at(folder, name, mode);
  if (!file) return std::unexpected(file.error());
  const auto made = posix::fstat(*file);
  if (!made) return std::unexpected(made.error());
  auto claim = Claim::of(std::move(*file));
  if (!claim) return claim;  // a sweep holds it, and removes it
  // A sweep may have claimed, removed and released it before this claim: then the claim holds
  // a file without a name, which protects nothing.
  const auto named = posix::lstat_at(folder, name);
  if (!named) return std::unexpected(named.error());
  if (!same_file(*named, *made)) return std::unexpected(posix::SysError::from_errno(ENOENT));
  return claim;
}

std::uint64_t sweep(const posix::Fd& folder, const Ours& ours, Age age) {
  auto entries = posix::list_folder(folder);
  if (!entries) return 0;
  const timespec start = process_start();
  std::uint64_t removed = 0;
  for (const auto& entry : *entries) {
    if (!ours(entry.name)) continue;
    const auto seen = posix::lstat_at(folder, entry.name);
    if (!seen || !(S_ISREG(seen->st_mode) || S_ISDIR(seen->st_mode))) continue;
    if (age == Age::kBeforeThisProcess && !older_than(*seen, start)) continue;
    auto claim = Claim::take(folder, entry.name);
    if (!claim) continue;  // held by a running operation, or gone meanwhile
    // The name may have moved on to another file between the look and the claim: the owner
    // renamed its work into place and released it, and the name is someone else's now.
    const auto now = posix::lstat_at(folder, entry.name);
    if (!now || !same_file(*now, *seen)) continue;
    const bool gone = S_ISDIR(seen->st_mode) ? remove_tree(folder, entry.name, 0).has_value()
                                             : posix::unlink_at(folder, entry.name).has_value();
    if (gone) ++removed;
  }
  return removed;
}

bool is_lower_hex(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tamblorix::base::leftovers
