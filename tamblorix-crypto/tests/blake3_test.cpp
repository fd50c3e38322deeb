/*
 * Checks BLAKE3 hashing against b3sum digests, in one call and through StreamingHasher.
 * load_vectors() turns the vector files into inputs, optional keys and expected digests, and
 * hasher_for() starts a plain or keyed hasher to match. update() then takes the input in pieces
 * and finalize() returns the digest. The remaining tests cover reading a digest midway, moving a
 * hasher and refusing keys of the wrong length.
 */
#include "tamblorix/crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "hex.hpp"
#include "vector_file.hpp"

namespace tamblorix::crypto::blake3 {
namespace {

using testing::to_hex;

// One vector file of tests/data/blake3 (written by generate.sh there from b3sum): header lines
// "comment:", "input: pattern <size>", optional "key:", "expect: <hex digest>", then a blank
// line. Unknown header keys fail the harness.
struct Vector {
  std::string name;
  Bytes input;
  // Without a value the plain hash is used. The characters of the text are themselves the key
  // bytes; they are not decoded from hex.
  std::optional<std::string> key;
  std::string expect;
};

// The values run from 0 to 250 and start again at index 251. This period does not divide the
// 64-byte block or the 1024-byte chunk, so neighbouring blocks and chunks differ and mixing them
// up would change the digest.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

std::vector<Vector> load_vectors() {
  std::vector<Vector> out;
  const std::filesystem::path dir = std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "blake3";
  for (const testing::VectorFile& file : testing::read_vector_dir(dir, {"input", "key"})) {
    Vector v;
    v.name = file.name;
    std::istringstream input(file.field("input"));
    std::string kind;
    std::size_t size = 0;
    input >> kind >> size;
    EXPECT_EQ(kind, "pattern") << v.name;
    v.input = pattern(size);
    if (file.has("key")) v.key = file.field("key");
    v.expect = file.field("expect");
    // A 32-byte digest takes 64 hex digits.
    EXPECT_EQ(v.expect.size(), 64u) << v.name;
    out.push_back(std::move(v));
  }
  return out;
}

StreamingHasher hasher_for(const Vector& v) {
  if (!v.key) return StreamingHasher();
  return StreamingHasher::keyed(as_bytes(*v.key)).value();
}

TEST(Blake3, MatchesB3sumOneShotAndInAnySlicing) {
  const auto vectors = load_vectors();
  ASSERT_GE(vectors.size(), 20u);
  for (const Vector& v : vectors) {
    const Digest one_shot =
        v.key ? blake3_keyed_hash(as_bytes(*v.key), v.input).value() : blake3_hash(v.input);
    EXPECT_EQ(to_hex(one_shot), v.expect) << v.name;
    // Slices that straddle the 64-byte block and 1 KiB chunk boundaries in every way.
    for (std::size_t slice : {1u, 7u, 63u, 64u, 65u, 1000u, 1024u, 1025u, 4096u}) {
      StreamingHasher hasher = hasher_for(v);
      for (std::size_t at = 0; at < v.input.size(); at += slice) {
        // The last slice is cut to what remains: 1000 bytes in slices of 64 end with one of 40. An
        // empty input makes no update() call.
        hasher.update(ByteView(v.input).subspan(at, std::min(slice, v.input.size() - at)));
      }
      EXPECT_EQ(to_hex(hasher.finalize()), v.expect) << v.name << " in slices of " << slice;
    }
  }
}

TEST(Blake3, EmptyInputIsTheDigestOfTheEmptyString) {
  EXPECT_EQ(to_hex(StreamingHasher().finalize()),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, FinalizeDoesNotEndTheStream) {
  StreamingHasher hasher;
  hasher.update(as_bytes("ab"));
  EXPECT_EQ(hasher.finalize(), blake3_hash(as_bytes("ab")));
  hasher.update(as_bytes("c"));
  // The result covers "abc" and not just "c", so the earlier finalize() did not reset the state.
  EXPECT_EQ(hasher.finalize(), blake3_hash(as_bytes("abc")));
}

TEST(Blake3, MovedHasherCarriesItsStateAndKey) {
  const Bytes key(32, 3);
  StreamingHasher a = StreamingHasher::keyed(key).value();
  a.update(as_bytes("x"));
  StreamingHasher b = std::move(a);
  b.update(as_bytes("y"));
  EXPECT_EQ(b.finalize(), blake3_keyed_hash(key, as_bytes("xy")).value());
  // The source is left a fresh plain hasher.
  EXPECT_EQ(a.finalize(), blake3_hash({}));  // NOLINT(bugprone-use-after-move)
  StreamingHasher c;
  c = std::move(b);
  // Move assignment has to replace the plain mode that c started in with the key and input of b.
  EXPECT_EQ(c.finalize(), blake3_keyed_hash(key, as_bytes("xy")).value());
}

TEST(Blake3, KeysOtherThan32BytesAreRefused) {
  EXPECT_EQ(StreamingHasher::keyed(Bytes(31)).error(),
            error::CryptoError::invalid_key_length(32, 31));
  EXPECT_EQ(blake3_keyed_hash(Bytes(33), {}).error(),
            error::CryptoError::invalid_key_length(32, 33));
}

}  // namespace
}  // namespace tamblorix::crypto::blake3
