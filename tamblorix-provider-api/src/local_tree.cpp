#include "local_tree.hpp"

#include <algorithm>
#include <expected>
#include <vector>

#include "http_rules.hpp"
#include "tamblorix/provider_api/key_rule.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

using posix::FileType;

// What stands at `name` after an open without following links failed with ELOOP or ENOTDIR.
WalkStop classify(const posix::Fd& folder, std::string_view name) {
  auto st = posix::lstat_at(folder, name);
  if (st && posix::type_of(*st) == FileType::kLink) return WalkStop::kLink;
  return WalkStop::kNotFolder;
}

// A folder chain deeper than this below the root is refused by the walks: each level holds a
// descriptor open, and no key of ours comes near it.
constexpr std::size_t kMaxWalkDepth = 64;

// Why a walk failed: the file system refused, or a folder chain went past kMaxWalkDepth (then
// the key of the folder it would have gone into next).
struct WalkFailure {
  std::optional<posix::SysError> refused;
  std::string too_deep_at;
};
template <class T>
using WalkResult = std::expected<T, WalkFailure>;

std::unexpected<WalkFailure> refused(posix::SysError error) {
  return std::unexpected(WalkFailure{.refused = std::move(error), .too_deep_at = {}});
}
std::unexpected<WalkFailure> too_deep(std::string at) {
  return std::unexpected(WalkFailure{.refused = std::nullopt, .too_deep_at = std::move(at)});
}

// A key for a message: names that are no UTF-8 or hold control characters made readable, and
// the text cut short (at a character boundary) when it is long.
std::string shown_key(std::string_view key) {
  constexpr std::size_t kShown = 200;
  std::string text = http::utf8_lossy(key);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "\u2026";
}

// The error of an operation (`what`: "failed to list local storage", ...) whose walk failed.
ProviderError walk_error(std::string_view what, const WalkFailure& failure) {
  std::string detail(what);
  if (!failure.refused) {
    detail += ": folders nest deeper than " + std::to_string(kMaxWalkDepth) + " levels under " +
              shown_key(failure.too_deep_at);
  }
  return ProviderError::internal(std::move(detail));
}

// Opens the sub-folder `name` of `parent` for a walk: nothing when it vanished or was replaced by
// a link or a file since `parent` was read (none of it is walked).
posix::SysResult<std::optional<posix::Fd>> open_walk_folder(const posix::Fd& parent,
                                                            const std::string& name) {
  auto folder = posix::open_folder_at(parent, name);
  if (folder) return std::optional<posix::Fd>(std::move(*folder));
  const posix::SysError& e = folder.error();
  if (e.not_found() || e.is_link() || e.not_a_folder()) return std::nullopt;
  return std::unexpected(e);
}

// An entry of a folder in the order of the keys beneath it: a folder sorts as its name followed
// by "/", the separator every key inside it has there.
struct Ordered {
  std::string sort_key;
  const posix::DirEntry* entry;
};

class PageWalk {
 public:
  PageWalk(std::string_view prefix, const std::optional<std::string>& after)
      : prefix_(prefix), after_(after) {}

  // Visits `folder`, whose keys all begin with `base`, in key order until the page is full. The
  // folders being read are kept on a stack of our own, not the call stack.
  WalkResult<void> visit(posix::Fd folder, std::string base) {
    std::vector<Level> stack;
    if (auto opened = push(stack, std::move(folder), std::move(base)); !opened) {
      return refused(opened.error());
    }
    while (!stack.empty() && !full()) {
      Level& level = stack.back();
      if (level.next == level.ordered.size()) {
        stack.pop_back();
        continue;
      }
      const posix::DirEntry& entry = *level.ordered[level.next++].entry;
      std::string key = level.base + level.ordered[level.next - 1].sort_key;
      if (entry.type != FileType::kFolder) {
        if (auto visited = visit_file(level.folder, entry, key); !visited) {
          return refused(visited.error());
        }
        continue;
      }
      if (!may_hold_listed_keys(key)) continue;
      auto inner = open_walk_folder(level.folder, entry.name);
      if (!inner) return refused(inner.error());
      if (!*inner) continue;
      if (stack.size() >= kMaxWalkDepth) return too_deep(key.substr(0, key.size() - 1));
      if (auto opened = push(stack, std::move(**inner), std::move(key)); !opened) {
        return refused(opened.error());
      }
    }
    return {};
  }

  [[nodiscard]] ObjectListing take_page() {
    ObjectListing page;
    if (found_.size() > kPageSize) {
      found_.resize(kPageSize);
      page.continuation_token = found_.back().key;
    }
    page.objects = std::move(found_);
    return page;
  }

 private:
  // One entry more than a page tells whether another page follows.
  [[nodiscard]] bool full() const { return found_.size() > kPageSize; }

  // One folder being read: its entries in key order and the next one to visit.
  struct Level {
    posix::Fd folder;
    std::string base;
    std::vector<posix::DirEntry> entries;
    std::vector<Ordered> ordered;  // points into `entries`
    std::size_t next = 0;
  };

  static posix::SysResult<void> push(std::vector<Level>& stack, posix::Fd folder,
                                     std::string base) {
    auto entries = posix::list_folder(folder);
    if (!entries) return std::unexpected(entries.error());
    Level level{std::move(folder), std::move(base), std::move(*entries), {}, 0};
    level.ordered.reserve(level.entries.size());
    for (const posix::DirEntry& entry : level.entries) {
      // Links and special files are never objects; a name that is not UTF-8, or that holds a
      // control character, has no key.
      if (entry.type != FileType::kRegular && entry.type != FileType::kFolder) continue;
      if (!is_valid_utf8(entry.name) || has_control_character(entry.name)) continue;
      level.ordered.push_back(
          {entry.type == FileType::kFolder ? entry.name + "/" : entry.name, &entry});
    }
    std::sort(level.ordered.begin(), level.ordered.end(),
              [](const Ordered& a, const Ordered& b) { return a.sort_key < b.sort_key; });
    stack.push_back(std::move(level));
    return {};
  }

  // Every key inside a folder begins with `base`: none can match when it neither begins with the
  // prefix nor is a beginning of it, or when all of them sort before the token.
  [[nodiscard]] bool may_hold_listed_keys(const std::string& base) const {
    if (!base.starts_with(prefix_) && !prefix_.starts_with(base)) return false;
    return !(after_ && base < *after_ && !after_->starts_with(base));
  }

  posix::SysResult<void> visit_file(const posix::Fd& parent, const posix::DirEntry& entry,
                                    std::string& key) {
    // A name the key rule refuses is no key (no operation takes it), so it is not listed either.
    if (!is_valid_key(key) || !key.starts_with(prefix_)) return {};
    if (after_ && key <= *after_) return {};
    auto st = posix::lstat_at(parent, entry.name);
    if (!st) {
      if (st.error().not_found()) return {};  // removed since the folder was read
      return std::unexpected(st.error());
    }
    if (posix::type_of(*st) != FileType::kRegular) return {};
    found_.push_back({std::move(key), std::nullopt, static_cast<std::uint64_t>(st->st_size)});
    return {};
  }

  std::string_view prefix_;
  const std::optional<std::string>& after_;
  std::vector<ObjectMeta> found_;
};

// Walks every folder below `root` (never through a link; one that vanishes meanwhile is skipped,
// a chain deeper than kMaxWalkDepth fails) and adds up what `on_file(folder, name)` gives for
// each regular file. The folders being read are kept on a stack of our own.
template <class OnFile>
WalkResult<std::uint64_t> sum_over_files(const posix::Fd& root, const OnFile& on_file) {
  struct Level {
    posix::Fd folder;
    std::string key;  // of the folder, "" for the root
    std::vector<posix::DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  const auto push = [&stack](posix::Fd folder, std::string key) -> posix::SysResult<void> {
    auto entries = posix::list_folder(folder);
    if (!entries) return std::unexpected(entries.error());
    stack.push_back({std::move(folder), std::move(key), std::move(*entries), 0});
    return {};
  };
  auto top = posix::open_folder_at(root, ".");
  if (!top) return refused(top.error());
  if (auto opened = push(std::move(*top), ""); !opened) return refused(opened.error());
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const posix::DirEntry& entry = level.entries[level.next++];
    if (entry.type == FileType::kFolder) {
      auto inner = open_walk_folder(level.folder, entry.name);
      if (!inner) return refused(inner.error());
      if (!*inner) continue;
      std::string key = level.key.empty() ? entry.name : level.key + "/" + entry.name;
      if (stack.size() >= kMaxWalkDepth) return too_deep(std::move(key));
      if (auto opened = push(std::move(**inner), std::move(key)); !opened) {
        return refused(opened.error());
      }
    } else if (entry.type == FileType::kRegular) {
      auto part = on_file(level.folder, entry.name);
      if (!part) return refused(part.error());
      total += *part;
    }
  }
  return total;
}

WalkResult<std::uint64_t> folder_usage(const posix::Fd& folder) {
  return sum_over_files(
      folder,
      [](const posix::Fd& here, const std::string& name) -> posix::SysResult<std::uint64_t> {
        // A name that is not UTF-8 has no key, yet its bytes are on the disk all the same.
        if (is_valid_utf8(name) && is_internal_name(name)) return 0;
        auto st = posix::lstat_at(here, name);
        if (!st) {
          if (st.error().not_found()) return 0;
          return std::unexpected(st.error());
        }
        if (posix::type_of(*st) != FileType::kRegular) return 0;
        return static_cast<std::uint64_t>(st->st_size);
      });
}

// Removes the temporary files last changed before `before` (unix seconds); returns how many.
WalkResult<std::uint64_t> sweep_folder(const posix::Fd& folder, std::int64_t before) {
  return sum_over_files(
      folder,
      [before](const posix::Fd& here, const std::string& name) -> posix::SysResult<std::uint64_t> {
        if (!is_temp_name(name)) return 0;
        // A write still running touches its file as it goes; only one left alone long enough is
        // taken for the leftover of a killed process.
        auto st = posix::lstat_at(here, name);
        if (!st || posix::type_of(*st) != FileType::kRegular || st->st_mtim.tv_sec >= before) {
          return 0;
        }
        auto gone = posix::unlink_at(here, name);
        if (!gone) {
          if (gone.error().not_found()) return 0;
          return std::unexpected(gone.error());
        }
        return 1;
      });
}

// The root for a walk: nothing when it does not exist, which lists and counts as empty.
posix::SysResult<std::optional<posix::Fd>> open_walk_root(const std::filesystem::path& root) {
  auto fd = posix::open_folder(root);
  if (fd) return std::optional<posix::Fd>(std::move(*fd));
  if (fd.error().not_found()) return std::nullopt;
  return std::unexpected(fd.error());
}

}  // namespace

Result<posix::Fd> open_root(const std::filesystem::path& root) {
  auto fd = posix::open_folder(root);
  if (!fd) return std::unexpected(ProviderError::unavailable("local storage root is unreachable"));
  return std::move(*fd);
}

std::expected<posix::Fd, WalkStop> open_folders(const posix::Fd& root,
                                                std::span<const std::string_view> folders,
                                                bool create) {
  auto here = posix::open_folder_at(root, ".");
  if (!here) return std::unexpected(WalkStop::kFailed);
  for (const std::string_view name : folders) {
    auto next = posix::open_folder_at(*here, name);
    if (!next && next.error().not_found() && create) {
      auto made = posix::make_folder_at(*here, name);
      if (!made && !made.error().exists()) return std::unexpected(WalkStop::kFailed);
      next = posix::open_folder_at(*here, name);
    }
    if (!next) {
      const posix::SysError& e = next.error();
      if (e.not_found()) return std::unexpected(WalkStop::kMissing);
      if (e.is_link() || e.not_a_folder()) return std::unexpected(classify(*here, name));
      return std::unexpected(WalkStop::kFailed);
    }
    here = std::move(next);
  }
  return std::move(*here);
}

Result<posix::Fd> open_object_folder(const posix::Fd& root, const KeyPath& path,
                                     std::string_view key, const ProviderError& otherwise) {
  auto folder = open_folders(root, path.folders, /*create=*/false);
  if (folder) return std::move(*folder);
  switch (folder.error()) {
    case WalkStop::kMissing:
      return std::unexpected(ProviderError::not_found(std::string(key)));
    case WalkStop::kLink:
      return std::unexpected(ProviderError::permission_denied());
    case WalkStop::kNotFolder:
    case WalkStop::kFailed:
      break;
  }
  return std::unexpected(otherwise);
}

Result<posix::Fd> make_object_folder(const posix::Fd& root, const KeyPath& path) {
  auto folder = open_folders(root, path.folders, /*create=*/true);
  if (folder) return std::move(*folder);
  if (folder.error() == WalkStop::kLink) {
    return std::unexpected(ProviderError::permission_denied());
  }
  return std::unexpected(ProviderError::internal("failed to prepare storage directory"));
}

Result<void> refuse_link(const posix::Fd& folder, std::string_view name) {
  auto st = posix::lstat_at(folder, name);
  if (st && posix::type_of(*st) == FileType::kLink) {
    return std::unexpected(ProviderError::permission_denied());
  }
  return {};
}

Result<ObjectListing> list_page(const std::filesystem::path& root, std::string_view prefix,
                                const std::optional<std::string>& after) {
  const auto failed = [] {
    return std::unexpected(ProviderError::internal("failed to list local storage"));
  };
  auto top = open_walk_root(root);
  if (!top) return failed();
  if (!*top) return ObjectListing{};

  // Start at the prefix's folder: the whole segments before its last "/". Keys never hold an
  // empty, "." or ".." segment, nor a NUL byte, so such a prefix matches nothing.
  const std::size_t slash = prefix.rfind('/');
  const std::string base(prefix.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
  std::vector<std::string_view> folders;
  for (std::size_t start = 0; start < base.size();) {
    const std::size_t end = base.find('/', start);
    const std::string_view name = std::string_view(base).substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return ObjectListing{};
    }
    folders.push_back(name);
    start = end + 1;
  }
  auto folder = open_folders(**top, folders, /*create=*/false);
  if (!folder) {
    // A folder that is missing, a link or a file holds no listed object.
    if (folder.error() == WalkStop::kFailed) return failed();
    return ObjectListing{};
  }
  PageWalk walk(prefix, after);
  if (auto visited = walk.visit(std::move(*folder), base); !visited) {
    return std::unexpected(walk_error("failed to list local storage", visited.error()));
  }
  return walk.take_page();
}

Result<std::uint64_t> sweep_temp_files(const std::filesystem::path& root,
                                       std::chrono::system_clock::time_point before) {
  const auto failed = [] {
    return std::unexpected(ProviderError::internal("failed to sweep local storage"));
  };
  auto top = open_walk_root(root);
  if (!top) return failed();
  if (!*top) return std::uint64_t{0};
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  auto removed = sweep_folder(**top, static_cast<std::int64_t>(seconds));
  if (!removed)
    return std::unexpected(walk_error("failed to sweep local storage", removed.error()));
  return *removed;
}

Result<std::uint64_t> used_bytes(const std::filesystem::path& root) {
  const auto failed = [] {
    return std::unexpected(ProviderError::internal("failed to compute local usage"));
  };
  auto top = open_walk_root(root);
  if (!top) return failed();
  if (!*top) return std::uint64_t{0};
  auto total = folder_usage(**top);
  if (!total) return std::unexpected(walk_error("failed to compute local usage", total.error()));
  return *total;
}

}  // namespace tamblorix::provider_api::local_folder
