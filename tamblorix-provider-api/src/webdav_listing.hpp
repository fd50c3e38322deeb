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
// A walk lists at most this many collections and goes at most this deep below its start: a
// server that keeps inventing sub-collections must not keep it going (and growing) for ever.
inline constexpr std::size_t kWalkCollectionLimit = 20'000;
inline constexpr std::size_t kWalkDepthLimit = 32;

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
// content length. Each collection is listed at most once. With a limit the walk stops as soon as
// it holds more objects than the limit (so more than `limit` objects means "too many"). A failure
// of `fetch` ends the walk with that error. A tree past kWalkCollectionLimit collections or
// kWalkDepthLimit levels ends it with ProviderInternalError.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<WalkedObject>>> walk_collections(
    std::string_view start, std::optional<std::size_t> limit, ChildrenFetcher fetch);

// The collection a listing of `prefix` starts from: the prefix up to its last "/".
[[nodiscard]] std::string_view listing_start(std::string_view prefix);

// One page of the objects whose keys begin with `prefix`, in ascending byte order of key,
// starting after `token`; the token of the page is its last key when more objects follow.
[[nodiscard]] ObjectListing list_page(std::vector<WalkedObject> objects, std::string_view prefix,
                                      const std::optional<std::string>& token);

// Usage from a walk limited to kUsageObjectLimit: the total size, or nothing past the limit.
[[nodiscard]] UsageReport usage_of(const std::vector<WalkedObject>& objects);

}  // namespace tamblorix::provider_api::webdav
