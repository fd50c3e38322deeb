/*
 * Checks the text helpers for WebDAV: a UTF-8 checker that can be fed in pieces, and two
 * percent-encoders. encode_path_segment treats its input as raw text, while encode_lenient_url
 * repairs a URL that may already be partly encoded.
 */
#include "webdav_text.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

TEST(WebdavText, Utf8Checks) {
  const struct {
    std::string_view bytes;
    bool valid;
  } rows[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"a\xE2\x82", false},         // ends inside a sequence
      {"\xE2\x82z", false},
      {"\xFF", false},
  };
  // Each row needs a new checker, because a failure sticks. finish() is part of the verdict, since
  // a text that ends inside a sequence may be accepted by feed().
  for (const auto& row : rows) {
    Utf8Checker whole;
    EXPECT_EQ(whole.feed(row.bytes) && whole.finish(), row.valid)
        << testing::PrintToString(row.bytes);
  }
}

TEST(WebdavText, Utf8CheckerTakesSequencesSplitAcrossFeeds) {
  const std::string_view euro = "\xE2\x82\xAC";
  // finish() only reports the state and does not reset it: after the first of three bytes it says
  // false, and the other two still complete the character.
  Utf8Checker split;
  EXPECT_TRUE(split.feed(euro.substr(0, 1)));
  EXPECT_FALSE(split.finish());  // ends inside the sequence
  EXPECT_TRUE(split.feed(euro.substr(1)));
  EXPECT_TRUE(split.finish());
  Utf8Checker broken;
  EXPECT_TRUE(broken.feed("\xE2"));
  EXPECT_FALSE(broken.feed("A"));
  EXPECT_FALSE(broken.feed("more"));  // stays failed
}

TEST(WebdavText, PathSegmentEncoding) {
  const struct {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"ab12", "ab12"},
      {"50% off", "50%25%20off"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"q\"<>`{}\\", "q%22%3C%3E%60%7B%7D%5C"},
      {"[x]^|", "%5Bx%5D%5E%7C"},
      {"tab\there\x7F", "tab%09here%7F"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"keep-._~!$&'()*+,;=:@", "keep-._~!$&'()*+,;=:@"},
  };
  // A percent sign is always encoded, so "50% off" gives "50%25%20off", and a slash is too, as it
  // would otherwise start a new segment. Text outside ASCII is encoded byte by byte.
  for (const auto& row : rows) EXPECT_EQ(encode_path_segment(row.in), row.out) << row.in;
}

TEST(WebdavText, LenientUrlsBecomeStrictOnes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"/dav/a b", "/dav/a%20b"},
      {"/dav/%7E/%zz", "/dav/%7E/%25zz"},
      {"http://[::1]:8080/a[1]", "http://[::1]:8080/a%5B1%5D"},
      {"//[::1]/x", "//[::1]/x"},
      {"/a#frag#more", "/a#frag%23more"},
      {"/caf\xC3\xA9|x", "/caf%C3%A9%7Cx"},
  };
  // A valid escape such as %7E is kept, while the stray percent in %zz becomes %25. Brackets stay
  // around an IPv6 host but are encoded in the path, and only the first # remains as the fragment
  // mark.
  for (const auto& row : rows) EXPECT_EQ(encode_lenient_url(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
