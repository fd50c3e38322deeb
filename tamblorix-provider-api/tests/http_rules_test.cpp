/*
 * Runs tables of input against the URL, header and error rules of the HTTP client, with no
 * connection made and nothing shared between tests. URL text passes through parse, and redirect
 * cases go on through verdict, which turns the policy's result into one string that a row can
 * compare. same_origin takes raw text instead, so it can also be given text that is not a URL. The
 * two percent decoders see much the same input: the lenient one repairs what it cannot read, the
 * strict one gives nothing.
 */
#include "http_rules.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <limits>
#include <vector>

#include "http_client.hpp"

namespace tamblorix::provider_api::http {
namespace {

namespace urls = boost::urls;

// parse_uri returns a view into the text; wrapping it in urls::url makes a copy that owns its
// characters. value() throws on text that does not parse, so a mistyped row ends the test with an
// error instead of passing quietly.
urls::url parse(std::string_view text) { return urls::url(urls::parse_uri(text).value()); }

// Asks the redirect policy about one hop. The visited URLs are listed oldest first, so the first
// one is the URL the operation began with. Success becomes "follow" and a refusal becomes its own
// error text, so a row checks the reason as well as the outcome.
std::string verdict(std::string_view target, std::vector<std::string_view> visited) {
  std::vector<urls::url> urls;
  for (std::string_view v : visited) urls.push_back(parse(v));
  const auto result = same_origin_redirect_policy(parse(target), urls);
  return result ? "follow" : result.error();
}

TEST(RedirectPolicy, JudgesEveryHopAgainstTheFirstUrl) {
  const std::string_view first = "https://dav.example.com/a";
  // With no visited URL there is no origin to compare with, and the hop is followed.
  EXPECT_EQ(verdict("https://dav.example.com/b", {}), "follow");
  EXPECT_EQ(verdict("https://dav.example.com/b", {first}), "follow");
  // A port written out as the scheme's default equals an absent one, and the next row shows that
  // the host's case does not count.
  EXPECT_EQ(verdict("https://dav.example.com:443/b", {first}), "follow");
  EXPECT_EQ(verdict("https://DAV.example.com/b", {first}), "follow");
  // Scheme, host and port are changed one at a time in these rows, and a difference in one of them
  // is enough to refuse.
  EXPECT_EQ(verdict("http://dav.example.com/b", {first}), "cross-origin redirect rejected");
  EXPECT_EQ(verdict("https://other.example.com/b", {first}), "cross-origin redirect rejected");
  EXPECT_EQ(verdict("https://dav.example.com:8443/b", {first}), "cross-origin redirect rejected");
  // The default port follows the scheme: 80 is the implied port here, as 443 is for https.
  EXPECT_EQ(verdict("http://dav.example.com:80/b", {"http://dav.example.com/a"}), "follow");
  // A second hop is compared with the URL the operation asked for, not the first target.
  EXPECT_EQ(verdict("https://dav.example.com:8443/c", {first, "https://dav.example.com:8443/b"}),
            "cross-origin redirect rejected");
  // The limit counts the visited URLs, the first included. Three of them still allow this hop, the
  // third redirect; with four the next one is refused. The origin is the same throughout, so the
  // count alone decides.
  EXPECT_EQ(verdict("https://dav.example.com/d",
                    {first, "https://dav.example.com/b", "https://dav.example.com/c"}),
            "follow");
  EXPECT_EQ(verdict("https://dav.example.com/e",
                    {first, "https://dav.example.com/b", "https://dav.example.com/c",
                     "https://dav.example.com/d"}),
            "too many redirects");
}

// Hosts are judged as curl, which makes the connection, reads them: a name that merely begins
// with an IPv4 address is that name, not the address.
TEST(RedirectPolicy, HostsAreReadAsCurlReadsThem) {
  EXPECT_EQ(verdict("https://203.0.113.5.evil.example/b", {"https://203.0.113.5/a"}),
            "cross-origin redirect rejected");
  EXPECT_EQ(verdict("http://127.0.0.1.evil.example:8080/b", {"http://127.0.0.1:8080/a"}),
            "cross-origin redirect rejected");
  // The bare address does match itself, so the refusals above come from the longer names and not
  // from a ban on addresses.
  EXPECT_EQ(verdict("https://203.0.113.5/b", {"https://203.0.113.5/a"}), "follow");
  // One origin rule for the client and the WebDAV hrefs: an empty port is the default one.
  EXPECT_TRUE(same_origin("https://h.example:/a", "https://h.example/b"));
  // An empty port, an explicit 443 and a host in another case come together here and still make
  // one origin.
  EXPECT_TRUE(same_origin("https://h.example:/a", "https://H.example:443/b"));
  EXPECT_FALSE(same_origin("https://h.example:/a", "https://h.example:8443/b"));
  // curl takes the first path segment of "https:/x" for the host: two such URLs are not one
  // origin merely because neither has an authority.
  EXPECT_FALSE(same_origin("https:/h.example/a", "https:/other.example/a"));
  // Text that is not a URL has no origin, so even two identical strings do not match.
  EXPECT_FALSE(same_origin("not a url", "not a url"));
}

TEST(Loopback, OnlyLocalhostThe127BlockAndIpv6One) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"http://localhost/", true},           {"http://LOCALHOST:8080/", true},
      {"http://LocalHost/", true},           {"http://127.0.0.1/", true},
      {"http://127.1.2.3:9/", true},         {"http://[::1]:8080/", true},
      {"http://localhost./", false},         {"http://localhost.localdomain/", false},
      {"http://a.localhost/", false},        {"http://0.0.0.0/", false},
      {"http://[::ffff:127.0.0.1]/", false}, {"http://10.0.0.1/", false},
      {"http://dav.example.com/", false},    {"file:///tmp/x", false},
  };
  for (const auto& [url, loopback] : cases) {
    EXPECT_EQ(is_loopback_host(parse(url)), loopback) << url;
  }
  // Names that merely begin like a loopback host.
  for (std::string_view url :
       {"http://127.0.0.1.evil.example/", "http://localhost.evil.example/"}) {
    EXPECT_FALSE(is_loopback_host(parse(url))) << url;
  }
}

// Plain http passes if the switch is on and the host is loopback; one without the other gives
// kPlainHttpDenied. https passes whatever the host and the switch say, and another scheme is
// kUnsupported even on localhost with the switch on.
TEST(Loopback, PlainHttpNeedsLoopbackAndTheSwitch) {
  struct Case {
    std::string_view url;
    bool allow;
    SchemeCheck expected;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080/dav", true, SchemeCheck::kAllowed},
      {"http://127.0.0.1/dav", true, SchemeCheck::kAllowed},
      {"http://[::1]/dav", true, SchemeCheck::kAllowed},
      {"http://localhost:8080/dav", false, SchemeCheck::kPlainHttpDenied},
      {"http://127.0.0.1/dav", false, SchemeCheck::kPlainHttpDenied},
      {"http://dav.example.com/", true, SchemeCheck::kPlainHttpDenied},
      {"https://dav.example.com/", false, SchemeCheck::kAllowed},
      {"https://localhost/", true, SchemeCheck::kAllowed},
      {"ftp://localhost/", true, SchemeCheck::kUnsupported},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_scheme(parse(c.url), c.allow), c.expected) << c.url << " " << c.allow;
  }
}

// The failures listed share one error kind, so what tells them apart is the text: kTimeout becomes
// "timed out talking to dav.example.com".
TEST(TransportError, ReasonTalkingToHost) {
  const std::vector<std::pair<TransportFailure, std::string_view>> cases = {
      {TransportFailure::kTimeout, "timed out"},
      {TransportFailure::kConnection, "connection failed"},
      {TransportFailure::kRedirect, "redirect policy rejected the response"},
      {TransportFailure::kBody, "request body error"},
      {TransportFailure::kDecode, "failed to decode response"},
      {TransportFailure::kOther, "request failed"},
  };
  for (const auto& [failure, reason] : cases) {
    const ProviderError e = map_transport_error({failure, "dav.example.com"});
    EXPECT_EQ(e.kind(), ProviderErrorKind::kProviderUnavailable);
    EXPECT_EQ(e.field(), std::string(reason) + " talking to dav.example.com");
  }
  // An empty host is replaced by a placeholder, so the message does not end in mid-sentence.
  EXPECT_EQ(map_transport_error({TransportFailure::kOther, ""}).field(),
            "request failed talking to unknown-host");
}

TEST(RetryAfter, WholeSecondsOnly) {
  // Two limits apply in turn. Seconds that do not fit 64 bits give nothing. Seconds that fit but
  // overflow once multiplied by 1000 give this maximum: 18446744073709552 would become
  // 18446744073709552000, which is past 18446744073709551615.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
      {"120", 120'000},
      {"  7 ", 7'000},
      {"\t7\t", 7'000},
      {"+5", 5'000},
      {"0", 0},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"5\x7f", std::nullopt},
      {"5\xc3\xa9", std::nullopt},
      {"18446744073709551615", kMax},                // saturates after times 1000
      {"18446744073709551", 18446744073709551000u},  // the largest that fits exactly
      {"18446744073709552", kMax},
      {"123456789012345678901", std::nullopt},  // 21 digits: not a 64-bit number
  };
  // The quotes in the failure text make blanks around a value visible.
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_retry_after_ms(value), expected) << "'" << value << "'";
  }
}

TEST(RetryAfter, TakesTheFirstHeaderInAnyCase) {
  EXPECT_EQ(parse_retry_after_ms(HttpHeaders{}), std::nullopt);
  EXPECT_EQ(parse_retry_after_ms(HttpHeaders{{"Retry-After", "3"}, {"retry-after", "9"}}), 3000u);
  // A malformed first header is not skipped in favour of a later good one: the answer is nothing,
  // not 9000.
  EXPECT_EQ(parse_retry_after_ms(HttpHeaders{{"RETRY-AFTER", "x"}, {"retry-after", "9"}}),
            std::nullopt);
}

TEST(PercentDecode, EscapesAndInvalidUtf8) {
  // Decoding is one pass from left to right and its output is not decoded again: in "%%41" the
  // first percent sign starts no valid escape and stays, then %41 becomes A. A plus sign stays a
  // plus sign, and bytes that are not UTF-8 become U+FFFD.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a%2Fb", "a/b"},
      {"%41%42", "AB"},
      {"%4a%4A", "JJ"},
      {"%4", "%4"},
      {"a%", "a%"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"50%25%20off", "50% off"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3%A9", "\xC3\xA9"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},                           // a cut sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: byte by byte
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// Names read back from a server: what lenient decoding would turn into another name, or into a
// name with a NUL or a line break, gives nothing.
TEST(PercentDecode, NamesRefuseControlsAndInvalidUtf8) {
  // A malformed escape such as "%zz" is still kept as text; the refusals are about the decoded
  // bytes. The last row holds a raw tab, so characters that were never escaped are judged too.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"a%2Fb", "a/b"},       {"50%25%20off", "50% off"},  {"%C3%A9", "\xC3\xA9"},
      {"%zz", "%zz"},         {"%00", std::nullopt},       {"a%0Ab", std::nullopt},
      {"a%0D", std::nullopt}, {"%7F", std::nullopt},       {"%FF", std::nullopt},
      {"%C3", std::nullopt},  {"%ED%A0%80", std::nullopt}, {"a\tb", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_name(in), out) << in;
  EXPECT_TRUE(is_listable_name("objects/ab/caf\xC3\xA9"));
  // The explicit length of 3 is needed: a view made from the literal alone would end at the NUL
  // and hold just "a".
  EXPECT_FALSE(is_listable_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tamblorix::provider_api::http
