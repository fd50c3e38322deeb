#pragma once

// Listing on a WebDAV server, which has no index of keys: the provider walks the collections
// breadth-first with one PROPFIND of depth 1 each, then filters, sorts and pages in memory.
// This module holds everything of that but the requests, which the caller supplies.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"
#include "webdav_address.hpp"
#include "webdav_multistatus.hpp"

namespace tamblorix::provider_api::webdav {

inline constexpr std::size_t kListPageSize = 1000;
// Past this many objects the usage figure is not reported.
inline constexpr std::size_t kUsageObjectLimit = 10'000;
// What one walk may hold, counted as it is found (a collection when it is queued, not when it
// is listed): a server that keeps inventing sub-collections or names must not keep it going, and
// growing, for ever. Past a bound the walk fails with ProviderInternalError.
struct WalkBudget {
  std::size_t collections = 20'000;  // the start included
  std::size_t depth = 32;            // levels below the start
  // Bytes of the keys held (queued collections and the objects found), each key counted with
  // what its container spends on it beside its text.
  std::uint64_t key_bytes = 128u << 20;
};

struct DavChild {
  std::string key;
  DavEntry entry;
  friend bool operator==(const DavChild&, const DavChild&) = default;
};

struct WalkedObject {
  std::string key;
  std::uint64_t size = 0;
  friend bool operator==(const WalkedObject&, const WalkedObject&) = default;
};

// The children of `collection` (a path; leading and trailing "/" do not matter) among the entries
// of its depth-1 answer, in document order. Only direct children count: the collection itself,
// its ancestors, deeper resources, entries without href and hrefs that map to no key are
// skipped, and a key listed twice counts once. A server that lists a parent or the collection
// itself as a child therefore cannot send a walk in circles.
[[nodiscard]] std::vector<DavChild> children_of(const DavAddress& address,
                                                std::string_view collection,
                                                const std::vector<DavEntry>& entries);

// Lists the children of one collection: one PROPFIND of depth 1, an empty list for a missing
// collection.
using ChildrenFetcher =
    std::function<boost::asio::awaitable<Result<std::vector<DavChild>>>(std::string collection)>;

// Walks from `start` level by level, in order of discovery, and returns every object that has a
// content length. Each collection is listed once. With a limit the walk stops as soon as it holds
// more objects than the limit (so more than `limit` objects means "too many"). A failure of
// `fetch` ends the walk with that error; a tree past the budget ends it with
// ProviderInternalError.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<WalkedObject>>> walk_collections(
    std::string_view start, std::optional<std::size_t> limit, ChildrenFetcher fetch,
    WalkBudget budget = {});

// The collection a listing of `prefix` starts from: the prefix up to its last "/".
[[nodiscard]] std::string_view listing_start(std::string_view prefix);

// One page of the objects whose keys begin with `prefix`, in ascending byte order of key,
// starting after `token`; the token of the page is its last key when more objects follow.
[[nodiscard]] ObjectListing list_page(std::vector<WalkedObject> objects, std::string_view prefix,
                                      const std::optional<std::string>& token);

// Usage from a walk limited to kUsageObjectLimit: the total size, or nothing past the limit.
[[nodiscard]] UsageReport usage_of(const std::vector<WalkedObject>& objects);

}  // namespace tamblorix::provider_api::webdav
