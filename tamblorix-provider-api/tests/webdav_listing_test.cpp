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

// A server that keeps inventing names: every collection lists `fan_out` new sub-collections and
// as many objects whose keys are `name_size` bytes long.
ChildrenFetcher inventing(std::size_t fan_out, std::size_t name_size, std::size_t& fetches) {
  return [fan_out, name_size,
          &fetches](std::string path) -> boost::asio::awaitable<Result<std::vector<DavChild>>> {
    ++fetches;
    const std::string base = path.empty() ? "" : path + "/";
    std::vector<DavChild> children;
    for (std::size_t i = 0; i < fan_out; ++i) {
      const std::string name = std::to_string(i);
      children.push_back(collection(base + "c" + name));
      children.push_back(object(base + std::string(name_size, 'o') + name, 1));
    }
    co_return children;
  };
}

// The budget is spent when a name is found, not when it is listed: a walk that gives up holds
// little more than its budget, however much the server invents.
TEST(WebdavListing, WalkIsBoundedWhenWhatItFindsIsQueued) {
  const WalkBudget defaults;
  const struct {
    std::string name;
    std::size_t fan_out;
    std::size_t name_size;
    WalkBudget budget;
    std::string error;
    std::size_t most_fetches;
  } rows[] = {
      // 500 new collections per listing reach the default bound after 40 listings.
      {"wide tree", 500, 1, defaults, "webdav walk went past 20000 collections", 40},
      {"long names",
       10,
       1000,
       {.key_bytes = 1u << 20},
       "webdav walk went past 1048576 bytes of keys",
       100},
      {"deep chain",
       1,
       1,
       {.collections = 1000, .depth = 5},
       "webdav walk went past 5 levels of collections",
       6},
  };
  for (const auto& row : rows) {
    std::size_t fetches = 0;
    auto walked = test::run(walk_collections(
        "", std::nullopt, inventing(row.fan_out, row.name_size, fetches), row.budget));
    ASSERT_FALSE(walked.has_value()) << row.name;
    EXPECT_EQ(walked.error(), ProviderError::internal(row.error)) << row.name;
    EXPECT_LE(fetches, row.most_fetches) << row.name;
  }

  // A tree exactly as deep as the bound, and as wide as its collection count, is walked whole.
  FakeTree tree;
  std::string path;
  for (std::size_t depth = 0; depth < defaults.depth; ++depth) {
    const std::string child = path.empty() ? "d" : path + "/d";
    tree.collections[path] = {collection(child)};
    path = child;
  }
  tree.collections[path] = {object(path + "/leaf", 7)};
  auto deep = test::run(walk_collections("", std::nullopt, tree.fetcher()));
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(*deep, (std::vector<WalkedObject>{{path + "/leaf", 7}}));
  std::size_t fetches = 0;
  auto wide = test::run(walk_collections("", std::nullopt, inventing(9, 1, fetches),
                                         {.collections = 1 + 9 + 81, .depth = 2}));
  // The start and the two levels below it fit; a third level is one too deep, found as soon as
  // the first collection two levels down is listed.
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), ProviderError::internal("webdav walk went past 2 levels of collections"));
  EXPECT_EQ(fetches, 1u + 9u + 1u);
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
