/*
 * Checks the JSON form of a value sealed for a recipient, in which byte fields are written as
 * base64url text without padding. One fixed value goes through encode and back through decode, and
 * a table of bad documents then pins the exact error for each.
 */
#include "tamblorix/crypto/recipient_json.hpp"

#include <gtest/gtest.h>

namespace tamblorix::crypto::recipient_json {
namespace {

using error::CryptoError;
using recipient::RecipientSealed;

// The bytes are picked by their encoding: fb fb fb splits into the 6-bit values 62, 63, 47, 59 and
// gives "-_v7", so both characters special to base64url occur. The ciphertext is shorter than a
// tag, which the codec accepts.
const RecipientSealed kSealed{
    .ephemeral_public = Bytes(32, 0xfb),
    .nonce = Bytes(24, 0x01),
    .ciphertext = {0xff, 0xee},
};

TEST(RecipientJson, WritesThreeBase64urlKeysInOrder) {
  EXPECT_EQ(encode(kSealed).dump(),
            R"({"ephemeral_public":"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s",)"
            R"("nonce":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB","ciphertext":"_-4"})");
}

TEST(RecipientJson, ReadsBackFromEitherJsonType) {
  const std::string text = encode(kSealed).dump();
  EXPECT_EQ(decode(nlohmann::json::parse(text)).value(), kSealed);
  EXPECT_EQ(decode(nlohmann::ordered_json::parse(text)).value(), kSealed);
  // Key order and unknown keys do not matter.
  EXPECT_EQ(decode(nlohmann::json::parse(
                       R"({"x":1,"ciphertext":"_-4","nonce":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB",)"
                       R"("ephemeral_public":"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s"})"))
                .value(),
            kSealed);
}

TEST(RecipientJson, RefusesMissingMistypedAndMalformedFields) {
  struct Case {
    const char* json;
    const char* reason;
  };
  // The last three rows break the encoding itself: "AA==" has padding, "AB" encodes one byte but
  // leaves its unused low bits at 0001 instead of zero, and "+/" belongs to the standard base64
  // alphabet.
  const Case cases[] = {
      {R"([1,2,3])", "recipient sealed: not an object"},
      {R"({"nonce":"AA","ciphertext":"AA"})", "recipient sealed: ephemeral_public"},
      {R"({"ephemeral_public":"AA","nonce":7,"ciphertext":"AA"})", "recipient sealed: nonce"},
      {R"({"ephemeral_public":"AA","nonce":"AA","ciphertext":null})",
       "recipient sealed: ciphertext"},
      {R"({"ephemeral_public":"AA==","nonce":"AA","ciphertext":"AA"})", "base64url"},
      {R"({"ephemeral_public":"AA","nonce":"AB","ciphertext":"AA"})", "base64url"},
      {R"({"ephemeral_public":"AA","nonce":"AA","ciphertext":"+/"})", "base64url"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode(nlohmann::json::parse(c.json));
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error(), CryptoError::malformed_encoding(c.reason)) << c.json;
  }
}

}  // namespace
}  // namespace tamblorix::crypto::recipient_json
