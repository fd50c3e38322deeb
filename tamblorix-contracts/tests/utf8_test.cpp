#include "tamblorix/contracts/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamblorix::contracts::utf8 {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9", true},              // é
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF, the last code point
      {std::string("a\0b", 3), true},  // NUL is a character like any other
      {"\xc3", false},                 // cut short
      {"\xc3\x28", false},             // bad continuation
      {"\xc0\xaf", false},             // overlong '/'
      {"\xe0\x80\xaf", false},         // overlong, three bytes
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xf4\x90\x80\x80", false},     // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},  // a lone continuation byte
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace tamblorix::contracts::utf8
