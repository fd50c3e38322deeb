#include "s3_sign.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tamblorix/provider_api/testing/s3rver_server.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

using namespace std::chrono_literals;

BucketAddress address_of(std::string_view endpoint, std::string_view bucket, bool path_style) {
  auto url = boost::urls::parse_uri(endpoint);
  EXPECT_TRUE(url.has_value()) << endpoint;
  auto address = bucket_address(*url, bucket, path_style);
  EXPECT_TRUE(address.has_value()) << endpoint;
  return *address;
}

std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours{hh} +
         std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

std::string hex(const openssl::Digest& digest) {
  std::string out;
  char pair[3];
  for (const std::uint8_t b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

// AWS's published example of a presigned S3 URL (GET examplebucket/test.txt, one day valid).
TEST(S3Sign, PublishedPresignedUrlExample) {
  const BucketAddress address = address_of("https://s3.amazonaws.com", "examplebucket", false);
  const PresignRequest request{.method = "GET", .path = *address.object_path("test.txt")};
  const SigningCredentials credentials{.access_key = "AKIAIOSFODNN7EXAMPLE",
                                       .secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                       .region = "us-east-1"};
  EXPECT_EQ(presign(address, request, credentials, utc(2013, 5, 24), 86400s),
            "https://examplebucket.s3.amazonaws.com/test.txt"
            "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

// AWS's published example of the derived signing key.
TEST(S3Sign, PublishedSigningKeyExample) {
  EXPECT_EQ(
      hex(signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
      "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(S3Sign, DefaultsToFifteenMinutesAndTheClockGiven) {
  const BucketAddress address = address_of("http://127.0.0.1:9000", "bk", true);
  const PresignRequest request{.method = "GET", .path = "/bk/k"};
  const std::string url =
      presign(address, request, {"AK", "SK", "eu-central-1"}, utc(2026, 12, 31, 23, 59, 59));
  EXPECT_NE(url.find("&X-Amz-Expires=900&"), std::string::npos) << url;
  EXPECT_NE(url.find("&X-Amz-Date=20261231T235959Z&"), std::string::npos) << url;
  EXPECT_NE(url.find("AK%2F20261231%2Feu-central-1%2Fs3%2Faws4_request"), std::string::npos);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:9000/bk/k?")) << url;
  EXPECT_EQ(url.find("Security-Token"), std::string::npos);
  // The signature is 64 hex digits at the very end.
  const auto at = url.rfind("&X-Amz-Signature=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(url.size() - at - 17, 64u);
}

TEST(S3Sign, SignedHeadersAndRegionChangeTheSignature) {
  const BucketAddress address = address_of("https://s3.example.com", "b", false);
  const auto sign = [&](std::vector<NameValue> headers, std::string_view region) {
    const PresignRequest request{.method = "PUT", .path = "/k", .headers = std::move(headers)};
    return presign(address, request, {"AK", "SK", region}, utc(2026, 1, 2));
  };
  const std::string plain = sign({}, "r");
  const std::string conditional = sign({{"if-none-match", "*"}}, "r");
  EXPECT_NE(plain, conditional);
  EXPECT_NE(conditional.find("X-Amz-SignedHeaders=host%3Bif-none-match"), std::string::npos)
      << conditional;
  EXPECT_NE(plain, sign({}, ""));  // an empty region stays empty in the scope
  EXPECT_NE(sign({}, "").find("%2F20260102%2F%2Fs3%2F"), std::string::npos);
}

struct DifferentialCase {
  std::string name;
  std::string endpoint;
  std::string bucket;
  bool path_style;
  std::string method;
  std::string key;  // empty: the bucket itself
  std::vector<NameValue> query;
  std::vector<NameValue> headers;
  std::string region = "us-east-1";
  std::string access_key = "AKIDEXAMPLE";
  std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
};

// Our URLs against those of an independent signer (npm aws4), for every kind of request the
// provider sends and keys with every byte class.
TEST(S3Sign, AgreesWithTheAws4Signer) {
  const std::vector<DifferentialCase> cases = {
      {"get", "https://s3.example.com", "bucket", false, "GET", "objects/ab/ab12cd", {}, {}},
      {"list",
       "http://127.0.0.1:9000",
       "bk",
       true,
       "GET",
       "",
       {{"list-type", "2"},
        {"encoding-type", "url"},
        {"prefix", "p/a b+c/\xC3\xA4*"},
        {"continuation-token", "1/abc==+x~"}},
       {}},
      {"list-empty-prefix",
       "http://localhost:4569",
       "bk",
       true,
       "GET",
       "",
       {{"list-type", "2"}, {"encoding-type", "url"}, {"prefix", ""}},
       {}},
      {"conditional-put",
       "https://s3.eu-west-1.example.com:8443/gw",
       "b",
       false,
       "PUT",
       "journal/dev/000000000007",
       {},
       {{"if-none-match", "*"}},
       "eu-west-1"},
      {"copy",
       "http://[::1]:9000",
       "bk",
       true,
       "PUT",
       "dst/x",
       {},
       {{"x-amz-copy-source", "/bk/x/%C3%A4"}}},
      {"create-multipart",
       "https://s3.example.com",
       "b",
       true,
       "POST",
       "big",
       {{"uploads", ""}},
       {}},
      {"upload-part",
       "https://s3.example.com",
       "b",
       true,
       "PUT",
       "big",
       {{"partNumber", "7"}, {"uploadId", "VXBsb2FkIElE~.-_/+="}},
       {}},
      {"abort", "https://s3.example.com", "b", true, "DELETE", "big", {{"uploadId", "u 1"}}, {}},
      {"head-bucket", "http://localhost:9000", "b", true, "HEAD", "", {}, {}},
      {"awkward-key",
       "https://s3.example.com",
       "b",
       false,
       "GET",
       " !\"#$%&'()*+,;=?@[]^`{|}~/a//b/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80",
       {},
       {}},
      {"awkward-credentials",
       "https://s3.example.com",
       "b",
       false,
       "GET",
       "k",
       {},
       {},
       "ap-southeast-2",
       "AK/ID+1",
       "s/e+c=r~et"},
  };

  std::string expected_urls;
  nlohmann::json inputs = nlohmann::json::array();
  const auto now = utc(2026, 12, 17, 2, 25, 5);
  for (const DifferentialCase& c : cases) {
    const BucketAddress address = address_of(c.endpoint, c.bucket, c.path_style);
    const std::string path = c.key.empty() ? address.base_path : *address.object_path(c.key);
    const PresignRequest request{
        .method = c.method, .path = path, .query = c.query, .headers = c.headers};
    expected_urls += presign(address, request, {c.access_key, c.secret, c.region}, now) + "\n";
    nlohmann::json query = nlohmann::json::array();
    for (const auto& [name, value] : c.query) query.push_back({name, value});
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : c.headers) headers.push_back({name, value});
    inputs.push_back({{"method", c.method},
                      {"origin", address.origin()},
                      {"host", address.host_header()},
                      {"path", path},
                      {"query", query},
                      {"headers", headers},
                      {"region", c.region},
                      {"accessKey", c.access_key},
                      {"secret", c.secret},
                      {"date", amz_date(now)},
                      {"expires", "900"}});
  }

  const base::testing::TempDir dir("s3-sign");
  base::testing::write_file(dir / "cases.json", inputs.dump());
  const auto reference = test::run_node("reference_sign.js", {(dir / "cases.json").string()});
  ASSERT_TRUE(reference.has_value()) << reference.error();

  std::istringstream ours(expected_urls);
  std::istringstream theirs(*reference);
  for (const DifferentialCase& c : cases) {
    std::string our_url;
    std::string their_url;
    std::getline(ours, our_url);
    ASSERT_TRUE(std::getline(theirs, their_url)) << "aws4 printed too few URLs";
    EXPECT_EQ(our_url, their_url) << c.name;
  }
}

}  // namespace
}  // namespace tamblorix::provider_api::s3
