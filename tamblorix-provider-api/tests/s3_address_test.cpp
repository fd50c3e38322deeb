/*
 * Pins how an endpoint, a bucket name and an object key become the URLs and header values of S3
 * requests. An endpoint and a bucket give a BucketAddress with an origin, a Host value and a base
 * path; object_path then appends an encoded key to that base path. Keys are checked for dot
 * segments before they go into a path or a copy source, since whoever resolves such segments would
 * end at another object or bucket.
 */
#include "s3_address.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace tamblorix::provider_api::s3 {
namespace {

Result<BucketAddress> address_of(std::string_view endpoint, std::string_view bucket,
                                 bool path_style) {
  auto url = boost::urls::parse_uri(endpoint);
  EXPECT_TRUE(url.has_value()) << endpoint;
  return bucket_address(*url, bucket, path_style);
}

TEST(S3Address, UriEncodingKeepsOnlyUnreservedBytesAndOptionallySlashes) {
  const struct {
    std::string_view in;
    bool keep_slash;
    std::string_view out;
  } rows[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a b+c*d!e", false, "a%20b%2Bc%2Ad%21e"},
      {"x/\xC3\xA4", true, "x/%C3%A4"},
      {"x/\xC3\xA4", false, "x%2F%C3%A4"},
      {"%2F", true, "%252F"},
      {std::string_view("\0\x7F\xFF", 3), false, "%00%7F%FF"},
  };
  // Input is taken as raw bytes and a percent sign is encoded too, so encoding twice changes the
  // text ("%2F" becomes "%252F"). The row that starts with a NUL states its length of 3, because a
  // view of the plain literal would end at once.
  for (const auto& row : rows) EXPECT_EQ(uri_encode(row.in, row.keep_slash), row.out) << row.in;
}

TEST(S3Address, FullKeyJoinsPrefixAndKeyWithNothingBetween) {
  EXPECT_EQ(full_key("data/", "objects/ab/x"), "data/objects/ab/x");
  // A prefix without a final slash runs straight into the key, so a configured prefix must end
  // with "/" to act as a folder.
  EXPECT_EQ(full_key("data", "objects/ab/x"), "dataobjects/ab/x");
  EXPECT_EQ(full_key("", "k"), "k");
}

TEST(S3Address, KeysWithDotSegmentsOrNoTextAreRefused) {
  for (const std::string_view key :
       {"", ".", "..", "a/../b", "a/./b", "../x", "./x", "a/..", "a/.", "p/../../other-bucket/k"}) {
    const auto checked = check_object_key(key);
    ASSERT_FALSE(checked.has_value()) << key;
    EXPECT_EQ(checked.error(), ProviderError::permission_denied()) << key;
  }
  // Dots matter just as a whole segment between slashes, so "a/.b" and "..." pass. "%2e%2e" passes
  // as well: the check sees raw text, and the later encoding turns its percent signs into "%25".
  for (const std::string_view key :
       {"a", "a//b", "a/.b", "..a", "a../b", "...", "/a", "a/", "objects/ab/ab12", "a b/%2e%2e"}) {
    EXPECT_TRUE(check_object_key(key).has_value()) << key;
  }
}

TEST(S3Address, BucketAddressesOfBothStyles) {
  // Virtual-hosted style puts the bucket into the host name, path style puts it after the
  // endpoint's path. The default port is dropped by scheme: 80 goes for http but stays for https.
  const struct {
    std::string_view endpoint;
    std::string_view bucket;
    bool path_style;
    std::string_view origin;
    std::string_view host_header;
    std::string_view base_path;
  } rows[] = {
      {"https://s3.example.com", "b", false, "https://b.s3.example.com", "b.s3.example.com", "/"},
      {"https://s3.example.com", "b", true, "https://s3.example.com", "s3.example.com", "/b/"},
      {"http://127.0.0.1:9000", "bk", true, "http://127.0.0.1:9000", "127.0.0.1:9000", "/bk/"},
      {"http://[::1]:9000", "bk", true, "http://[::1]:9000", "[::1]:9000", "/bk/"},
      // Scheme and host in lower case, the default port dropped: what a client sends as Host.
      {"HTTPS://S3.Example.COM:443/", "My.Bucket", false, "https://my.bucket.s3.example.com",
       "my.bucket.s3.example.com", "/"},
      {"http://localhost:80", "b", true, "http://localhost", "localhost", "/b/"},
      {"https://h:80", "b", true, "https://h:80", "h:80", "/b/"},
      // The endpoint's path is a folder, without dot segments, re-encoded.
      {"http://localhost/a/b", "x", true, "http://localhost", "localhost", "/a/b/x/"},
      {"http://localhost/a/b/", "x", true, "http://localhost", "localhost", "/a/b/x/"},
      {"http://localhost/a/../c/./", "x y", true, "http://localhost", "localhost", "/c/x%20y/"},
      {"https://h/p%20q!~", "b", false, "https://b.h", "b.h", "/p%20q%21~/"},
      // User information, query and fragment are not used.
      {"https://user:pw@h/?q=1#f", "b", true, "https://h", "h", "/b/"},
      // A bucket name in the path is one segment.
      {"https://h", "a/b", true, "https://h", "h", "/a%2Fb/"},
  };
  for (const auto& row : rows) {
    const auto address = address_of(row.endpoint, row.bucket, row.path_style);
    ASSERT_TRUE(address.has_value()) << row.endpoint << " " << address.error();
    EXPECT_EQ(address->origin(), row.origin) << row.endpoint;
    EXPECT_EQ(address->host_header(), row.host_header) << row.endpoint;
    // The base path begins and ends with "/", which is what lets a key be appended without a look
    // at what precedes it.
    EXPECT_EQ(address->base_path, row.base_path) << row.endpoint;
  }
}

TEST(S3Address, BucketAddressFailuresNameTheirReason) {
  const struct {
    std::string_view endpoint;
    std::string_view bucket;
    bool path_style;
    std::string_view reason;
  } rows[] = {
      {"ftp://h", "b", true, "unsupported Url scheme"},
      {"http:/path", "b", true, "Url is missing the `host`"},
      {"https://h:99999", "b", true, "invalid port number"},
      {"https://h", "", true, "bucket name is empty"},
      {"https://h", "..", true, "bucket name is not a path segment"},
      {"https://h", ".", true, "bucket name is not a path segment"},
      {"https://h", "a/b", false, "invalid domain character"},
      {"https://h", "a b", false, "invalid domain character"},
      {"https://h%2Fx", "b", true, "invalid domain character"},
      {"http://127.0.0.1", "b", false,
       "virtual-hosted addressing needs a host name, not an IP address"},
      {"http://[::1]", "b", false,
       "virtual-hosted addressing needs a host name, not an IP address"},
  };
  for (const auto& row : rows) {
    const auto address = address_of(row.endpoint, row.bucket, row.path_style);
    ASSERT_FALSE(address.has_value()) << row.endpoint << " " << row.bucket;
    // The reason is wrapped in one fixed text and reported as an internal error: a bad
    // configuration is not a denied access.
    EXPECT_EQ(address.error(), ProviderError::internal("invalid s3 bucket configuration: " +
                                                       std::string(row.reason)))
        << row.endpoint << " " << row.bucket;
  }
}

TEST(S3Address, ObjectPathsStayBelowTheBase) {
  const auto path_style = address_of("http://127.0.0.1:9000", "bk", true);
  ASSERT_TRUE(path_style.has_value());
  EXPECT_EQ(path_style->object_path("p/a b/c+d"), "/bk/p/a%20b/c%2Bd");
  // Empty segments belong to the key, so double and final slashes are kept; collapsing them would
  // name another object.
  EXPECT_EQ(path_style->object_path("a//b/"), "/bk/a//b/");
  // A key beginning with "/" is appended, never taken as an absolute path.
  EXPECT_EQ(path_style->object_path("/other/k"), "/bk//other/k");
  // Reaching another bucket through dot segments is refused.
  EXPECT_EQ(path_style->object_path("../other/k").error(), ProviderError::permission_denied());

  // With the bucket in the host, the endpoint's own folder is the whole base: "/gw" becomes "/gw/"
  // and the key follows.
  const auto virtual_hosted = address_of("https://s3.example.com/gw", "b", false);
  ASSERT_TRUE(virtual_hosted.has_value());
  EXPECT_EQ(virtual_hosted->object_path("objects/ab/ab12"), "/gw/objects/ab/ab12");
}

TEST(S3Address, CopySourceEncodesEachPiece) {
  // A slash in the bucket is encoded while one in the key is kept, so the first segment is the
  // bucket whatever its name holds.
  EXPECT_EQ(copy_source("my bucket", "x/\xC3\xA4"), "/my%20bucket/x/%C3%A4");
  EXPECT_EQ(copy_source("b", "a//b"), "/b/a//b");
  EXPECT_EQ(copy_source("a/b", "k"), "/a%2Fb/k");
  EXPECT_EQ(encode_copy_source_segment("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(copy_source("b", "a/../k").error(), ProviderError::permission_denied());
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
