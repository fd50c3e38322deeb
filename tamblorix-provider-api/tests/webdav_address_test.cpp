#include "webdav_address.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

DavAddress address(std::string_view base = "http://127.0.0.1:8080/dav/",
                   std::string_view root = "vault") {
  auto made = DavAddress::create(base, root);
  EXPECT_TRUE(made.has_value()) << base;
  return *made;
}

TEST(WebdavAddress, KeyRule) {
  // A "." segment would be dropped from the URL: another spelling of a key is no key.
  for (std::string_view bad : {"", "/a", "a\\b", "a//b", "a/", "a/../b", "..", "a/..", ".x",
                               "a/.x/b", "a/..b", "a/./b", "tab\tname"}) {
    EXPECT_EQ(validate_key(bad), std::unexpected(ProviderError::permission_denied())) << bad;
    EXPECT_EQ(address().object_url(bad), std::unexpected(ProviderError::permission_denied()))
        << bad;
  }
  for (std::string_view good : {"a", "a/b", "objects/ab/ab12", "x.", "a..b"}) {
    EXPECT_TRUE(validate_key(good).has_value()) << good;
  }
}

TEST(WebdavAddress, UrlsOfObjectsAndCollections) {
  const DavAddress a = address();
  EXPECT_EQ(a.object_url("objects/ab/ab12"), "http://127.0.0.1:8080/dav/vault/objects/ab/ab12");
  EXPECT_EQ(a.object_url("x/50% off"), "http://127.0.0.1:8080/dav/vault/x/50%25%20off");
  EXPECT_EQ(a.collection_url("objects/ab"), "http://127.0.0.1:8080/dav/vault/objects/ab/");
  EXPECT_EQ(a.collection_url("/objects//ab/"), "http://127.0.0.1:8080/dav/vault/objects/ab/");
  EXPECT_EQ(a.collection_url(""), "http://127.0.0.1:8080/dav/vault/");
  EXPECT_EQ(a.collection_url("a/../b"), std::unexpected(ProviderError::permission_denied()));
}

TEST(WebdavAddress, BaseAndRootSpellingsGiveTheSameUrls) {
  const std::string expected = "https://h.example/dav/vault/k";
  for (std::string_view base : {"https://h.example/dav/", "https://h.example/dav"}) {
    for (std::string_view root : {"vault", "/vault/", "vault//", "./vault"}) {
      EXPECT_EQ(address(base, root).object_url("k"), expected) << base << " " << root;
    }
  }
  // The root "/" (or nothing) puts objects right under the base URL's path.
  EXPECT_EQ(address("https://h.example/dav/", "/").object_url("k"), "https://h.example/dav/k");
  EXPECT_EQ(address("https://h.example", "").object_url("k"), "https://h.example/k");
  EXPECT_EQ(address("https://h.example", "").collection_url(""), "https://h.example/");
  // A query of the base URL stays after every path.
  EXPECT_EQ(address("https://h.example/dav/?token=1", "v").object_url("k"),
            "https://h.example/dav/v/k?token=1");
  // Root path segments are encoded like key segments.
  EXPECT_EQ(address("https://h.example/", "my vault").object_url("k"),
            "https://h.example/my%20vault/k");
}

TEST(WebdavAddress, ConfigurationChecks) {
  for (std::string_view base : {"mailto:someone@example.com", "http:relative", "no scheme", ""}) {
    EXPECT_EQ(DavAddress::create(base, "/").error(),
              ProviderError::internal("webdav base_url must be a hierarchical URL"))
        << base;
  }
  // Without a host curl would take the first path segment for one.
  for (std::string_view base : {"https:/dav.example.com/dav/", "https:///dav/", "http://:80/dav/",
                                "https://h.example%2Eevil.example/dav/"}) {
    EXPECT_EQ(DavAddress::create(base, "/").error(),
              ProviderError::internal("webdav base_url must name a host"))
        << base;
  }
  EXPECT_TRUE(is_hierarchical("file:///x"));
  EXPECT_EQ(
      check_root_path("a/../b"),
      std::unexpected(ProviderError::internal("webdav root_path must not contain '..' segments")));
  EXPECT_TRUE(check_root_path("a/./b/..x").has_value());
}

TEST(WebdavAddress, HrefsMapBackToKeysOnTheSameOriginOnly) {
  const DavAddress a = address();
  const struct {
    std::string_view href;
    std::optional<std::string> key;
  } rows[] = {
      {"/dav/vault/objects/ab/ab12", "objects/ab/ab12"},
      {"http://127.0.0.1:8080/dav/vault/objects/ab/ab12", "objects/ab/ab12"},
      {"HTTP://127.0.0.1:8080/dav/vault/a", "a"},
      {"objects/ab/", "objects/ab"},  // relative to the root collection
      {"/dav/vault/sub/", "sub"},
      {"/dav/vault/x/50%25%20off", "x/50% off"},
      {"/dav/vault/x/50% off", "x/50% off"},  // unescaped as some servers send it
      {"/dav/vault/%7Euser", "~user"},
      {"/dav/vault/~user", "~user"},
      {"/dav/vault/caf%C3%A9", "caf\xC3\xA9"},
      // A server that does not escape "?" or "#" in a name: they are part of it.
      {"/dav/vault/a?query#frag", "a?query#frag"},
      {"/dav/vault/what%3F", "what?"},
      // A NUL, a control character or a byte that is no UTF-8 names no key of ours.
      {"/dav/vault/a%00b", std::nullopt},
      {"/dav/vault/a%0D%0Ab", std::nullopt},
      {"/dav/vault/a%FF", std::nullopt},
      {"/dav/vault/a%C3", std::nullopt},
      {"/dav/vault/a/./b", "a/b"},
      // The root itself and everything outside it.
      {"/dav/vault/", std::nullopt},
      {"/dav/vault", std::nullopt},
      {"", std::nullopt},
      {"/dav/", std::nullopt},
      {"/dav/vaultx/a", std::nullopt},
      {"/dav/vault/../other/a", std::nullopt},
      {"/dav/vault/%2e%2e/other", std::nullopt},  // decodes to an escape
      {"/dav/vault/a%2F%2Fb", std::nullopt},      // decodes to an empty segment
      {"/dav/vault/a%5Cb", std::nullopt},         // decodes to a backslash
      // Other origins.
      {"http://127.0.0.1:8081/dav/vault/a", std::nullopt},
      {"http://localhost:8080/dav/vault/a", std::nullopt},
      {"https://127.0.0.1:8080/dav/vault/a", std::nullopt},
      {"//evil.example/dav/vault/a", std::nullopt},
      {"http://[::1", std::nullopt},  // cannot be read
  };
  for (const auto& row : rows) EXPECT_EQ(a.href_to_key(row.href), row.key) << row.href;
}

TEST(WebdavAddress, AQueryOfTheBaseStaysAQuery) {
  const DavAddress a = address("http://h.example/dav/?token=1", "v");
  EXPECT_EQ(a.object_url("k"), "http://h.example/dav/v/k?token=1");
  EXPECT_EQ(a.href_to_key("/dav/v/k?token=1"), "k");
}

TEST(WebdavAddress, DefaultPortsCompareEqual) {
  const DavAddress plain = address("http://h.example/dav/", "v");
  EXPECT_EQ(plain.href_to_key("http://h.example:80/dav/v/k"), "k");
  EXPECT_EQ(plain.href_to_key("http://H.EXAMPLE/dav/v/k"), "k");
  const DavAddress tls = address("https://h.example:443/dav/", "v");
  EXPECT_EQ(tls.href_to_key("https://h.example/dav/v/k"), "k");
  EXPECT_EQ(tls.href_to_key("http://h.example:443/dav/v/k"), std::nullopt);
}

TEST(WebdavAddress, RootWithEncodedBasePath) {
  const DavAddress a = address("http://h.example/my%20dav/", "v");
  EXPECT_EQ(a.object_url("k"), "http://h.example/my%20dav/v/k");
  EXPECT_EQ(a.href_to_key("/my%20dav/v/k"), "k");
  EXPECT_EQ(a.href_to_key("/my dav/v/k"), "k");
}

TEST(WebdavAddress, Helpers) {
  EXPECT_EQ(parent_collections("objects/ab/ab12"),
            (std::vector<std::string>{"objects", "objects/ab"}));
  EXPECT_EQ(parent_collections("flat"), std::vector<std::string>{});
  EXPECT_EQ(trim_slashes("//a/b//"), "a/b");
  EXPECT_EQ(host_of("https://files.example:8443/dav/"), "files.example");
  EXPECT_EQ(host_of("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(host_of("/relative"), "unknown-host");
  EXPECT_EQ(host_of("::"), "unknown-host");
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
