#include "webdav_listing.hpp"

#include <gtest/gtest.h>

#include <map>

#include "stream_helpers.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

DavAddress address() { return *DavAddress::create("http://127.0.0.1:8080/dav/", "vault"); }

DavEntry file(std::string href, std::uint64_t length) { return {std::move(href), length, false}; }
DavEntry folder(std::string href) { return {std::move(href), std::nullopt, true}; }

std::vector<std::string> keys_of(const std::vector<DavChild>& children) {
  std::vector<std::string> keys;
  for (const DavChild& child : children) keys.push_back(child.key);
  return keys;
}

TEST(WebdavListing, OnlyDirectChildrenOfTheCollectionCount) {
  const std::vector<DavEntry> entries = {
      folder("/dav/vault/objects/"),  // the collection itself
      folder("/dav/vault/"),          // its parent
      folder("/dav/vault/objects/ab/"),
      file("/dav/vault/objects/ab/deeper", 1),  // not a direct child
      file("http://127.0.0.1:8080/dav/vault/objects/f", 2),
      file("/dav/vault/objects/f", 2),  // listed twice
      file("http://elsewhere:8080/dav/vault/objects/g", 3),
      file("/dav/vault/objectsX/h", 4),       // a sibling that shares the prefix
      {std::nullopt, 5, false},               // no href
      folder("/dav/vault/objects/objects/"),  // same name one level down is fine
  };
  EXPECT_EQ(keys_of(children_of(address(), "/objects/", entries)),
            (std::vector<std::string>{"objects/ab", "objects/f", "objects/objects"}));
  EXPECT_EQ(keys_of(children_of(address(), "",
                                {folder("/dav/vault/"), file("/dav/vault/k", 1),
                                 folder("/dav/vault/objects/"), file("/dav/vault/objects/x", 1)})),
            (std::vector<std::string>{"k", "objects"}));
}

// A server tree by collection path; a missing path lists as empty.
struct FakeTree {
  std::map<std::string, std::vector<DavChild>> collections;
  std::vector<std::string> fetched;
  std::optional<ProviderError> fail_at_second;

  ChildrenFetcher fetcher() {
    return [this](std::string path) -> boost::asio::awaitable<Result<std::vector<DavChild>>> {
      fetched.push_back(path);
      if (fail_at_second && fetched.size() == 2) co_return std::unexpected(*fail_at_second);
      co_return collections[path];
    };
  }
};

DavChild object(std::string key, std::uint64_t size) {
  return {std::move(key), {"h", size, false}};
}
DavChild collection(std::string key) { return {std::move(key), {"h", std::nullopt, true}}; }

TEST(WebdavListing, WalksBreadthFirstAndVisitsEachCollectionOnce) {
  FakeTree tree;
  tree.collections[""] = {collection("a"), object("top", 1), collection("b")};
  tree.collections["a"] = {object("a/1", 10), collection("a/c"), {"a/nosize", {"h", {}, false}}};
  tree.collections["b"] = {object("b/1", 20), collection("a")};  // lists "a" again
  tree.collections["a/c"] = {object("a/c/1", 30), collection("a/c"), object("a/1", 10)};
  auto walked = test::run(walk_collections("/", std::nullopt, tree.fetcher()));
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(*walked,
            (std::vector<WalkedObject>{{"top", 1}, {"a/1", 10}, {"b/1", 20}, {"a/c/1", 30}}));
  EXPECT_EQ(tree.fetched, (std::vector<std::string>{"", "a", "b", "a/c"}));
}

TEST(WebdavListing, WalkLimitAndFailure) {
  FakeTree tree;
  tree.collections["s"] = {object("s/1", 1), object("s/2", 1), collection("s/t")};
  tree.collections["s/t"] = {object("s/t/3", 1)};
  auto limited = test::run(walk_collections("s/", 1, tree.fetcher()));
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->size(), 2u);  // stops as soon as it holds more than the limit
  auto exact = test::run(walk_collections("s", 3, tree.fetcher()));
  EXPECT_EQ(exact->size(), 3u);

  tree.fail_at_second = ProviderError::authentication_failed();
  tree.fetched.clear();
  EXPECT_EQ(test::run(walk_collections("s", std::nullopt, tree.fetcher())),
            std::unexpected(ProviderError::authentication_failed()));
}

// A server whose every collection lists new sub-collections cannot keep a walk going.
TEST(WebdavListing, WalkIsBoundedInCollectionsAndDepth) {
  std::size_t wide_fetches = 0;
  ChildrenFetcher wide =
      [&wide_fetches](std::string path) -> boost::asio::awaitable<Result<std::vector<DavChild>>> {
    ++wide_fetches;
    const std::string base = path.empty() ? "" : path + "/";
    co_return std::vector<DavChild>{collection(base + "x"), collection(base + "y")};
  };
  auto broad = test::run(walk_collections("", std::nullopt, wide));
  ASSERT_FALSE(broad.has_value());
  EXPECT_EQ(broad.error().kind(), ProviderErrorKind::kProviderInternalError);
  EXPECT_LE(wide_fetches, kWalkCollectionLimit);

  std::size_t deep_fetches = 0;
  ChildrenFetcher deep =
      [&deep_fetches](std::string path) -> boost::asio::awaitable<Result<std::vector<DavChild>>> {
    ++deep_fetches;
    co_return std::vector<DavChild>{collection(path.empty() ? "d" : path + "/d")};
  };
  auto chain = test::run(walk_collections("", std::nullopt, deep));
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().kind(), ProviderErrorKind::kProviderInternalError);
  EXPECT_EQ(deep_fetches, kWalkDepthLimit + 1);

  // A tree exactly as deep as the bound is walked whole.
  FakeTree tree;
  std::string path;
  for (std::size_t depth = 0; depth < kWalkDepthLimit; ++depth) {
    const std::string child = path.empty() ? "d" : path + "/d";
    tree.collections[path] = {collection(child)};
    path = child;
  }
  tree.collections[path] = {object(path + "/leaf", 7)};
  auto walked = test::run(walk_collections("", std::nullopt, tree.fetcher()));
  ASSERT_TRUE(walked.has_value()) << walked.error();
  EXPECT_EQ(*walked, (std::vector<WalkedObject>{{path + "/leaf", 7}}));
}

std::vector<WalkedObject> numbered(std::size_t count) {
  std::vector<WalkedObject> objects;
  // Written in descending order: the page sorts.
  for (std::size_t i = count; i-- > 0;) objects.push_back({"k/" + std::to_string(10'000 + i), i});
  return objects;
}

TEST(WebdavListing, PagesOfAThousand) {
  auto first = list_page(numbered(1001), "k/", std::nullopt);
  ASSERT_EQ(first.objects.size(), 1000u);
  EXPECT_EQ(first.objects.front(), (ObjectMeta{"k/10000", std::nullopt, 0}));
  EXPECT_EQ(first.continuation_token, "k/10999");
  auto second = list_page(numbered(1001), "k/", first.continuation_token);
  ASSERT_EQ(second.objects.size(), 1u);
  EXPECT_EQ(second.objects.front().key, "k/11000");
  EXPECT_FALSE(second.continuation_token.has_value());
  EXPECT_FALSE(list_page(numbered(1000), "k/", std::nullopt).continuation_token.has_value());
}

TEST(WebdavListing, PrefixAndTokenFilter) {
  const std::vector<WalkedObject> objects = {{"abc/x", 1}, {"ab", 2},        {"b/1", 3},
                                             {"abd", 4},   {"a\xC3\xA9", 5}, {"ab/z", 6}};
  const struct {
    std::string_view prefix;
    std::optional<std::string> token;
    std::vector<std::string> keys;
  } rows[] = {
      {"", std::nullopt, {"ab", "ab/z", "abc/x", "abd", "a\xC3\xA9", "b/1"}},  // unsigned bytes
      {"ab", std::nullopt, {"ab", "ab/z", "abc/x", "abd"}},
      {"ab", "ab/", {"ab/z", "abc/x", "abd"}},  // the token need not be a key
      {"ab", "abd", {}},
      {"zz", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    const ObjectListing page = list_page(objects, row.prefix, row.token);
    std::vector<std::string> keys;
    for (const ObjectMeta& meta : page.objects) keys.push_back(meta.key);
    EXPECT_EQ(keys, row.keys) << row.prefix << " " << row.token.value_or("<none>");
  }
  EXPECT_EQ(listing_start("objects/ab/ab1"), "objects/ab");
  EXPECT_EQ(listing_start("objects/"), "objects");
  EXPECT_EQ(listing_start("obj"), "");
}

TEST(WebdavListing, UsageUpToTenThousandObjects) {
  std::vector<WalkedObject> objects(10'000, WalkedObject{"k", 3});
  EXPECT_EQ(usage_of(objects).used_bytes, 30'000u);
  objects.push_back({"k", 3});
  EXPECT_EQ(usage_of(objects).used_bytes, std::nullopt);
  EXPECT_EQ(usage_of({{"a", UINT64_MAX}, {"b", 1}}).used_bytes, UINT64_MAX);
  EXPECT_EQ(usage_of({}).used_bytes, 0u);
  EXPECT_EQ(usage_of({}).quota_bytes, std::nullopt);
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
