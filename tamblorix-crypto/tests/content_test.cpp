/*
 * Checks that a sealed file chunk is tied to its place. The drive, node, version, chunk index and
 * enc_v form the associated data through chunk_aad(), and seal_chunk() encrypts under that text.
 * The tests compare the text itself, then reopen sealed chunks through the aead functions with
 * matching and differing fields.
 */
#include "tamblorix/crypto/content.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "hex.hpp"

namespace tamblorix::crypto::content {
namespace {

using testing::counting;

constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
constexpr std::string_view kNode = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kVersion = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

ChunkFields chunk(std::uint64_t index, std::uint16_t enc_v = 1) {
  return ChunkFields{.drive_id = kDrive,
                     .node_id = kNode,
                     .version_id = kVersion,
                     .chunk_index = index,
                     .enc_v = enc_v};
}

// A chunk opens only under the text it was sealed with, so any change in field order, names or
// number format would make chunks sealed earlier unreadable.
TEST(Content, ChunkAadTextIsFrozen) {
  const std::string head =
      "tamblorix/aad/v1.0|file-chunk|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
      "|node=2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d|version=7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
  EXPECT_EQ(chunk_aad(chunk(0)).text(), head + "|chunk=0|enc_v=1");
  EXPECT_EQ(chunk_aad(chunk(10)).text(), head + "|chunk=10|enc_v=1");
  // The largest values of both integer types show that they are written in full decimal, with no
  // sign and no narrowing.
  EXPECT_EQ(chunk_aad(chunk(std::numeric_limits<std::uint64_t>::max(), 65535)).text(),
            head + "|chunk=18446744073709551615|enc_v=65535");
}

TEST(Content, SealedChunkOpensOnlyInItsPlace) {
  const Bytes key = counting(32, 0x33);
  const Bytes plaintext = counting(1000);
  const auto sealed = seal_chunk(key, chunk(3), plaintext);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->bytes().size(), plaintext.size() + 40);
  EXPECT_EQ(aead::open_bytes(key, chunk_aad(chunk(3)), sealed->bytes()).value(), plaintext);
  // One differs only in the chunk index, the other only in enc_v, so each field is shown to matter
  // by itself.
  for (const ChunkFields& elsewhere : {chunk(4), chunk(3, 2)}) {
    EXPECT_EQ(aead::open(key, chunk_aad(elsewhere), *sealed).error(),
              error::CryptoError::decryption_failed());
  }
  ChunkFields other_version = chunk(3);
  other_version.version_id = "8b9c0d1e-2f3a-4b4c-8d5e-6f7a8b9c0d1e";
  EXPECT_FALSE(aead::open(key, chunk_aad(other_version), *sealed).has_value());
  EXPECT_NE(seal_chunk(key, chunk(3), plaintext)->to_bytes(), sealed->to_bytes());  // fresh nonce
  EXPECT_EQ(seal_chunk(counting(16), chunk(0), plaintext).error(),
            error::CryptoError::invalid_key_length(32, 16));
}

}  // namespace
}  // namespace tamblorix::crypto::content
