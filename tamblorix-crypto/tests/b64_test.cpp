#include "tamblorix/crypto/b64.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::b64 {
namespace {

using error::CryptoError;

TEST(B64, EncodesRfc4648VectorsWithoutPadding) {
  struct Case {
    std::string_view bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},  // the two characters where the URL alphabet differs
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(as_bytes(c.bytes)), c.text);
    const auto decoded = decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
  }
  EXPECT_EQ(decode("AA").value(), Bytes{0});
}

TEST(B64, RefusesEverythingButTheCanonicalText) {
  const std::string_view refused[] = {
      "A",                           // a lone trailing character
      "AAAAA",                       // the same after whole groups
      "AB",                          // non-zero unused bits
      "Zm9=",                        //
      "AA==",                        // padding
      "Zg=",                         //
      "Zm9v+",                       // the standard alphabet
      "Zm9v/",                       //
      " Zm9v",                       // blanks anywhere
      "Zm9v\n",                      //
      "Zm 9v",                       //
      std::string_view("Zm\0v", 4),  // a NUL inside
      "Zm9v\xc3\xa9",                // non-ASCII
      "AAA\x80",     // bytes from 0x80 up, which libsodium alone would take for letters
      "_\xcf-_",     //
      "AA\xff\xff",  //
  };
  for (std::string_view text : refused) {
    const auto decoded = decode(text);
    ASSERT_FALSE(decoded.has_value()) << testing::to_hex(as_bytes(text));
    EXPECT_EQ(decoded.error(), CryptoError::malformed_encoding("base64url"));
    EXPECT_EQ(decoded.error().message(), "malformed encoding: base64url");
  }
}

TEST(B64, RoundTripsEveryLengthUpToAFewGroups) {
  for (std::size_t n = 0; n < 70; ++n) {
    const Bytes bytes = rng::random_bytes(n);
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
    EXPECT_EQ(decode(text).value(), bytes);
  }
}

}  // namespace
}  // namespace tamblorix::crypto::b64
