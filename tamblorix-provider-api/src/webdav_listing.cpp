/*
 * Finds the objects below a WebDAV collection and shapes them into pages or a usage total. The
 * walk takes collections from a queue, awaits the supplied fetcher for each, queues the
 * sub-collections and gathers the objects; children_of reduces a raw answer to direct children of
 * the kind the walk expects. Its result is in discovery order, so list_page filters and sorts
 * before it cuts a page, while usage_of only adds up sizes.
 */
#include "webdav_listing.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::webdav {

std::vector<DavChild> children_of(const DavAddress& address, std::string_view collection,
                                  const std::vector<DavEntry>& entries) {
  const std::string_view parent = trim_slashes(collection);
  // The final "/" keeps siblings apart: for "a/b" the prefix "a/b/" does not match "a/bc". The
  // root has an empty prefix, which every key matches.
  const std::string prefix = parent.empty() ? std::string() : std::string(parent) + "/";
  std::unordered_set<std::string> seen;
  std::vector<DavChild> children;
  for (const DavEntry& entry : entries) {
    if (!entry.href) continue;
    std::optional<std::string> key = address.href_to_key(*entry.href);
    if (!key || !key->starts_with(prefix)) continue;
    const std::string_view name = std::string_view(*key).substr(prefix.size());
    // With collection "a", the key "a/b/c" leaves "b/c" and is skipped as too deep.
    if (name.empty() || name.find('/') != std::string_view::npos) continue;
    // The first entry for a key wins. The set takes its own copy, so the key can still be moved
    // out below.
    if (!seen.insert(*key).second) continue;
    children.push_back({std::move(*key), entry});
  }
  return children;
}

namespace {

// What a queued collection and a found object cost beside the text of their keys.
constexpr std::uint64_t kQueuedOverhead = 64;
constexpr std::uint64_t kObjectOverhead = 48;

}  // namespace

// `start` is a view and the coroutine body first runs when awaited, so its characters must live
// until the queue has copied them.
boost::asio::awaitable<Result<std::vector<WalkedObject>>> walk_collections(
    std::string_view start, std::optional<std::size_t> limit, ChildrenFetcher fetch,
    WalkBudget budget) {
  struct Pending {
    std::string path;
    std::size_t depth;
  };
  // Only direct children of the collection being listed count, each once: then every key a walk
  // takes lies one level below the collection it was listed in, and no collection can be met
  // twice, whatever the server answers. Nothing needs to be remembered beyond the queue.
  std::deque<Pending> queue{{std::string(trim_slashes(start)), 0}};
  // Counts every collection ever queued, the start included, and is not lowered when one is taken
  // out.
  std::size_t queued = 1;
  // Also a running total: taking a collection from the queue gives nothing back.
  std::uint64_t held = queue.front().path.size() + kQueuedOverhead;
  const auto over_budget = [](std::string what) {
    return std::unexpected(ProviderError::internal("webdav walk went past " + what));
  };
  std::vector<WalkedObject> objects;
  while (!queue.empty()) {
    auto [collection, depth] = std::move(queue.front());
    queue.pop_front();
    // Built before the fetch, which moves the collection's path away.
    const std::string prefix = collection.empty() ? std::string() : collection + "/";
    auto fetched = co_await fetch(std::move(collection));
    auto children = CO_TRY(std::move(fetched));
    std::unordered_set<std::string> taken;  // of this answer only
    for (DavChild& child : children) {
      // A key outside the collection gets an empty name here and is dropped by the next check.
      const std::string_view name = std::string_view(child.key).substr(
          child.key.starts_with(prefix) ? prefix.size() : child.key.size());
      if (name.empty() || name.find('/') != std::string_view::npos) continue;
      if (!taken.insert(child.key).second) continue;
      if (child.entry.is_collection) {
        // The start has depth 0, so with a bound of 32 a collection at depth 32 is still listed,
        // but a sub-collection in it ends the walk.
        if (depth + 1 > budget.depth) {
          co_return over_budget(std::to_string(budget.depth) + " levels of collections");
        }
        if (++queued > budget.collections) {
          co_return over_budget(std::to_string(budget.collections) + " collections");
        }
        held += child.key.size() + kQueuedOverhead;
        if (held > budget.key_bytes) {
          co_return over_budget(std::to_string(budget.key_bytes) + " bytes of keys");
        }
        queue.push_back({std::move(child.key), depth + 1});
      } else if (child.entry.content_length) {
        // A resource that is no collection and has no content length is passed over without cost.
        // The key "a/b.txt" costs 7 + 48 = 55.
        held += child.key.size() + kObjectOverhead;
        if (held > budget.key_bytes) {
          co_return over_budget(std::to_string(budget.key_bytes) + " bytes of keys");
        }
        objects.push_back({std::move(child.key), *child.entry.content_length});
        // The surplus object is kept as the sign of "too many": a limit of 10 returns 11 objects.
        if (limit && objects.size() > *limit) co_return objects;
      }
    }
  }
  co_return objects;
}

// "a/b/c" gives "a/b" and "abc" gives the root. The rest of the prefix may be half a name, which
// list_page matches later.
std::string_view listing_start(std::string_view prefix) {
  const std::size_t slash = prefix.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash);
}

ObjectListing list_page(std::vector<WalkedObject> objects, std::string_view prefix,
                        const std::optional<std::string>& token) {
  std::erase_if(objects, [prefix](const WalkedObject& o) { return !o.key.starts_with(prefix); });
  // upper_bound below needs this order, and it must be the same on every call for tokens to carry
  // over.
  std::sort(objects.begin(), objects.end(),
            [](const WalkedObject& a, const WalkedObject& b) { return a.key < b.key; });
  auto first = objects.begin();
  if (token) {
    // The token need not be among the keys any more: after "b", the list "a", "c" resumes at "c".
    first = std::upper_bound(objects.begin(), objects.end(), *token,
                             [](const std::string& t, const WalkedObject& o) { return t < o.key; });
  }
  const auto remaining = static_cast<std::size_t>(objects.end() - first);
  const std::size_t count = std::min(remaining, kListPageSize);
  ObjectListing listing;
  listing.objects.reserve(count);
  for (auto it = first; it != first + static_cast<std::ptrdiff_t>(count); ++it) {
    listing.objects.push_back({std::move(it->key), std::nullopt, it->size});
  }
  // Exactly 1000 remaining objects give no token; 1001 give a page of 1000 and its last key as the
  // token.
  if (remaining > kListPageSize) listing.continuation_token = listing.objects.back().key;
  return listing;
}

UsageReport usage_of(const std::vector<WalkedObject>& objects) {
  UsageReport report;
  // A walk that stopped at its limit holds only some of the objects, so their sum would mislead.
  if (objects.size() > kUsageObjectLimit) return report;
  std::uint64_t total = 0;
  for (const WalkedObject& object : objects) {
    // Sizes are the server's word: saturate rather than wrap.
    total = object.size > UINT64_MAX - total ? UINT64_MAX : total + object.size;
  }
  report.used_bytes = total;
  return report;
}

}  // namespace tamblorix::provider_api::webdav
