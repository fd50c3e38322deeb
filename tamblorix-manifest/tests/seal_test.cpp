/*
 * Seals manifests, opens them again and checks that the content survives or that the right error
 * comes back. Most openings go through open(), which runs three ways of opening on the same bytes
 * and requires one answer. Faulty content is made by editing the sample's JSON and sealing it with
 * seal_text(), so decryption succeeds and the reading of the JSON is what gets tested. The key,
 * drive, node and version are shared constants that must match on both sides, or nothing decrypts.
 */
#include "tamblorix/manifest/seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample.hpp"
#include "tamblorix/crypto/aead.hpp"

namespace tamblorix::manifest::seal {
namespace {

using crypto::error::ErrorKind;
using error::Result;
using testing::counting;
using testing::id;
using testing::kDrive;
using testing::sample;

const crypto::Bytes kKey = counting(32, 0x60);
// Parsed from the same texts as the ids inside sample(). They enter the associated data and are
// also compared with the ids in the JSON, so other values here would make the sample fail to open.
const NodeId kNode = id<NodeId>(testing::kNodeText);
const VersionId kVersion = id<VersionId>(testing::kVersionText);

// Opened every way: from a view, in place from a buffer given up, and entry by entry; they
// must agree.
Result<Manifest> open(crypto::ByteView sealed) {
  auto viewed = open_manifest(kKey, kDrive, kNode, kVersion, sealed);
  // This form takes over its buffer, so it is given a copy and the caller's bytes stay usable for
  // the next opening.
  const auto in_place =
      open_manifest(kKey, kDrive, kNode, kVersion, crypto::Bytes(sealed.begin(), sealed.end()));
  EXPECT_TRUE(viewed == in_place);
  const auto opened = open_manifest_entries(kKey, kDrive, kNode, kVersion,
                                            crypto::Bytes(sealed.begin(), sealed.end()));
  // When the entry-wise opening fails, the view must have failed with an equal error; there are no
  // entries to collect, so the comparison of contents is skipped.
  if (!opened) {
    EXPECT_TRUE(!viewed && viewed.error() == opened.error()) << opened.error();
    return viewed;
  }
  // The head carries the members without the entries. Appending the entries in the order they are
  // handed out must give a manifest equal to the one read at once.
  Manifest whole = opened->head();
  EXPECT_TRUE(whole.chunks.empty());
  EXPECT_TRUE(opened->for_each_chunk([&](const format::ChunkEntry& chunk) {
    whole.chunks.push_back(chunk);
    return true;
  }));
  EXPECT_TRUE(viewed.has_value() && *viewed == whole);
  return viewed;
}

// Any text sealed under the sample's associated data, as a hostile writer holding the key could.
crypto::Bytes seal_text(std::string_view text) {
  // Goes straight to the cipher and so past the validation in seal_manifest, which would refuse
  // most of the texts used here.
  auto sealed =
      crypto::aead::seal(kKey, manifest_aad(kDrive, kNode, kVersion), crypto::as_bytes(text));
  return std::move(sealed).value().into_bytes();
}

std::string sample_json() { return format::to_json(sample()).value(); }

// The sample's JSON with the first `from` replaced by `to`.
std::string sample_json_replacing(std::string_view from, std::string_view to) {
  std::string text = sample_json();
  // `from` has to occur in the JSON: a failed find gives npos, and replace then throws. Later
  // matches stay as they are, which matters for short patterns such as ":1,".
  return text.replace(text.find(from), from.size(), to);
}

// The sample's JSON with `member` (and everything after it) replaced by `tail`.
std::string sample_json_with(std::string_view member, std::string_view tail) {
  std::string text = sample_json();
  // The cut removes the closing brace of the whole object too, so each tail has to supply its own
  // ending.
  text.resize(text.find(std::string("\"") + std::string(member) + "\""));
  return text + std::string(tail);
}

// The JSON of `text` with its top-level members in reverse order.
std::string reversed(const std::string& text) {
  const auto value = nlohmann::ordered_json::parse(text);
  // The ordered type keeps members as inserted, whereas plain nlohmann::json would sort them by
  // name and undo the reversal. The members inside each entry keep their order.
  auto out = nlohmann::ordered_json::object();
  for (auto it = value.rbegin(); it != value.rend(); ++it) out[it.key()] = it.value();
  return out.dump();
}

void expect_crypto(const Result<Manifest>& result, ErrorKind kind) {
  // Two layers are checked: the manifest error must be of kind kCrypto before the error wrapped in
  // it is read. A failing ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().kind(), error::ErrorKind::kCrypto) << result.error();
  EXPECT_EQ(result.error().crypto_error()->kind(), kind) << result.error();
}

TEST(Seal, RoundTripsAndIsFortyBytesLongerThanTheJson) {
  const auto sealed = seal_manifest(kKey, kDrive, sample());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->size(), sample_json().size() + 40);
  const auto opened = open(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, sample());
  // A fresh nonce every time.
  EXPECT_NE(*seal_manifest(kKey, kDrive, sample()), *sealed);
}

TEST(Seal, ValidatesBeforeSealing) {
  auto m = sample();
  m.format_version = 2;
  // The key is wrong as well: validation comes first and nothing is sealed.
  const auto sealed = seal_manifest(counting(31), kDrive, m);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().kind(), error::ErrorKind::kFormatVersion);

  m = sample();
  // The byte 0xFF cannot occur in UTF-8. Validation does not object to it, so the failure comes
  // from writing the JSON.
  m.content_key_ref = "\xff";
  EXPECT_EQ(seal_manifest(kKey, kDrive, m).error().kind(), error::ErrorKind::kSerialize);

  // With a valid manifest the 31-byte key is finally reached and reported.
  const auto short_key = seal_manifest(counting(31), kDrive, sample());
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().crypto_error()->kind(), ErrorKind::kInvalidKeyLength);
}

TEST(Seal, AnotherKeyDriveNodeOrVersionDoesNotOpen) {
  const auto sealed = *seal_manifest(kKey, kDrive, sample());
  const auto other_version = id<VersionId>("00000000-0000-4000-8000-000000000001");
  const auto other_node = id<NodeId>("00000000-0000-4000-8000-000000000002");
  // Calls open_manifest directly because open() fixes these arguments. One input differs per call,
  // which shows that the key and each of the three ids are needed on their own.
  expect_crypto(open_manifest(counting(32, 0x61), kDrive, kNode, kVersion, sealed),
                ErrorKind::kDecryptionFailed);
  expect_crypto(
      open_manifest(kKey, "00000000-0000-4000-8000-000000000003", kNode, kVersion, sealed),
      ErrorKind::kDecryptionFailed);
  expect_crypto(open_manifest(kKey, kDrive, other_node, kVersion, sealed),
                ErrorKind::kDecryptionFailed);
  expect_crypto(open_manifest(kKey, kDrive, kNode, other_version, sealed),
                ErrorKind::kDecryptionFailed);
}

TEST(Seal, AnyAlteredByteDoesNotOpen) {
  const auto sealed = *seal_manifest(kKey, kDrive, sample());
  // Covers both ends, the middle and two neighbouring positions near the front; flipping a single
  // bit must be enough.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{23}, std::size_t{24}, sealed.size() / 2, sealed.size() - 1}) {
    SCOPED_TRACE(at);
    auto tampered = sealed;
    tampered[at] ^= 0x01;
    expect_crypto(open(tampered), ErrorKind::kDecryptionFailed);
  }
  auto truncated = sealed;
  truncated.pop_back();
  expect_crypto(open(truncated), ErrorKind::kDecryptionFailed);
  // Sealing adds 40 bytes, so 39 cannot be a sealed form even of empty text. This is reported as a
  // malformed encoding, not as a failed decryption.
  expect_crypto(open(crypto::ByteView(sealed).first(39)), ErrorKind::kMalformedEncoding);
}

TEST(Seal, JsonNamingAnotherNodeOrVersionIsMalformed) {
  for (const auto& [from, to] :
       {std::pair{testing::kVersionText, std::string_view("00000000-0000-4000-8000-000000000001")},
        std::pair{testing::kNodeText, std::string_view("00000000-0000-4000-8000-000000000002")}}) {
    // The associated data still names the expected ids, so decryption succeeds and the mismatch is
    // found by comparing the ids in the JSON with those asked for.
    const auto opened = open(seal_text(sample_json_replacing(from, to)));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), error::ErrorKind::kMalformed);
  }
}

TEST(Seal, OpenedJsonIsReadAndValidated) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<error::ErrorKind> expected;  // empty: opens
  };
  // The outer object counts as one level, so 31 nested arrays reach depth 32. 18446744073709551616
  // is 2^64, one more than 64 bits hold. A misfit value is reported as malformed even when an
  // earlier entry already broke a rule. Chained replacements search a fresh, unedited sample for
  // their position, which works because the edit before them keeps the length of the text.
  const std::vector<Case> cases = {
      {"an extra member", sample_json_with("local_meta", R"("local_meta":null,"zz":[1,{"a":2}]})"),
       std::nullopt},
      {"local_meta at depth 32",
       sample_json_with("local_meta",
                        "\"local_meta\":" + std::string(31, '[') + std::string(31, ']') + "}"),
       std::nullopt},
      {"file_size as a string", sample_json_replacing("4194309", "\"4194309\""),
       error::ErrorKind::kMalformed},
      {"an integer past 64 bits", sample_json_replacing("4194309", "18446744073709551616"),
       error::ErrorKind::kMalformed},
      {"format version 2", sample_json_replacing(":1,", ":2,"), error::ErrorKind::kFormatVersion},
      {"chunk count off", sample_json_replacing("\"chunk_count\":2", "\"chunk_count\":3"),
       error::ErrorKind::kChunkCount},
      {"a JSON number", "12", error::ErrorKind::kMalformed},
      // The entries are checked as they pass, before the members that follow them are known:
      // the rules still answer in their own order.
      {"the count after the entries, off, and an index wrong",
       reversed(sample_json_replacing("\"chunk_count\":2", "\"chunk_count\":3")
                    .replace(sample_json().find("\"index\":1"), 9, "\"index\":7")),
       error::ErrorKind::kChunkCount},
      {"the version after the entries, 2, and an index wrong",
       reversed(sample_json_replacing(":1,", ":2,")
                    .replace(sample_json().find("\"index\":1"), 9, "\"index\":7")),
       error::ErrorKind::kFormatVersion},
      {"the size after the entries and off", reversed(sample_json_replacing("4194309", "4194310")),
       error::ErrorKind::kFileSize},
      {"an index wrong, then a misfit value",
       sample_json_replacing("\"index\":1", "\"index\":7")
           .replace(sample_json().find("null"), 4, "7"),
       error::ErrorKind::kMalformed},
      {"the array form",
       [] {
         // Drops the member names and keeps the values in their order, so the reader has to assign
         // them by position.
         const auto value = nlohmann::ordered_json::parse(sample_json());
         auto values = nlohmann::ordered_json::array();
         for (const auto& [name, member] : value.items()) values.push_back(member);
         return values.dump();
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open(seal_text(c.text));
    if (!c.expected) {
      EXPECT_TRUE(opened.has_value()) << opened.error();
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().kind(), *c.expected) << opened.error();
    }
  }
}

TEST(Seal, HardenedParserLimitsAreCrypto) {
  // A second "node_id" is refused as a duplicate name, whatever its value. Such refusals arrive as
  // crypto errors, unlike well-formed JSON that is no manifest, which is malformed.
  const std::string duplicate =
      sample_json_with("local_meta", R"("local_meta":null,"node_id":"x"})");
  expect_crypto(open(seal_text(duplicate)), ErrorKind::kJsonRejected);

  // 32 arrays inside the outer object make 33 levels, one more than the accepted case above.
  const std::string too_deep = sample_json_with(
      "local_meta", "\"local_meta\":" + std::string(32, '[') + std::string(32, ']') + "}");
  const auto deep = open(seal_text(too_deep));
  expect_crypto(deep, ErrorKind::kJsonRejected);
  EXPECT_EQ(deep.error().crypto_error()->text(), "nesting deeper than 32 levels");

  expect_crypto(open(seal_text("{\"format_version\":1,")), ErrorKind::kJsonRejected);
}

TEST(Seal, JsonPastSixtyFourMebibytesIsRefusedUnread) {
  // The message names the cap itself, so this pins it at exactly 64 MiB; acceptance up to the
  // cap is the parser's own tested behaviour (and costs half a minute under the sanitizers).
  const std::string head = sample_json_with("local_meta", "\"local_meta\":\"");
  // The 2 stands for the closing quote and brace, so head, filler and ending together come to
  // max_bytes + 1 = 67108865 bytes.
  const std::string past_cap =
      head + std::string(kJsonLimits.max_bytes + 1 - head.size() - 2, 'a') + "\"}";
  const auto refused = open(seal_text(past_cap));
  expect_crypto(refused, ErrorKind::kJsonRejected);
  EXPECT_EQ(refused.error().crypto_error()->text(),
            "input of 67108865 bytes exceeds cap of 67108864 bytes");
}

// The text a sealed form holds.
std::string opened_text(crypto::Bytes sealed) {
  // Decrypts without parsing, so the tests can compare the exact JSON text and not just the
  // manifest read from it.
  const auto text =
      crypto::aead::open_in_place(kKey, manifest_aad(kDrive, kNode, kVersion), sealed);
  EXPECT_TRUE(text.has_value());
  return text ? std::string(text->begin(), text->end()) : std::string();
}

TEST(Seal, EntriesSealedOneAtATimeAreTheManifestSealedWhole) {
  Manifest filled = sample();
  filled.mime_type = "text/plain";
  filled.content_key_ref = "key";
  for (const Manifest& m : {sample(), Manifest::build(kNode, kVersion, {}), filled}) {
    // Manifest::build sets the key reference to the version text, so this tells the first two
    // manifests from `filled`, whose own members must be handed to the sealer as a manifest.
    const bool built = m.content_key_ref == kVersion.to_string();
    ManifestSealer sealer = built ? ManifestSealer(kNode, kVersion, 1) : ManifestSealer(m, 1);
    // The entries are added for both kinds of sealer. Since the result equals m, constructing from
    // a manifest does not take over its entries.
    for (const auto& chunk : m.chunks) sealer.add(chunk);
    const auto sealed = std::move(sealer).seal(kKey, kDrive);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    const auto whole = seal_manifest(kKey, kDrive, m);
    ASSERT_TRUE(whole.has_value());
    // Sizes are compared here, not bytes, because each sealing uses its own nonce; the decrypted
    // texts below must match exactly.
    EXPECT_EQ(sealed->size(), whole->size());
    EXPECT_EQ(opened_text(*sealed), format::to_json(m).value());
    EXPECT_EQ(opened_text(*whole), format::to_json(m).value());
    EXPECT_EQ(open(*sealed), m);
  }
  // A fault is validate's, and nothing is sealed.
  ManifestSealer sealer(kNode, kVersion, 2);
  // This entry carries index 1 but is added first, at position 0. The fault shows in the result of
  // seal.
  sealer.add(sample().chunks[1]);
  EXPECT_EQ(std::move(sealer).seal(kKey, kDrive).error().kind(), error::ErrorKind::kChunkIndex);
}

TEST(Seal, OpenedEntriesAreReadUntilTheTakerStops) {
  std::vector<format::ChunkEntry> chunks;
  for (std::uint64_t i = 0; i < 5; ++i) chunks.push_back(testing::chunk(i, 10, 50));
  // The helper gives entries 1 to 4 the same object id, so each entry gets a generated one
  // instead.
  for (auto& chunk : chunks) chunk.object_id = format::ObjectId::generate();
  const Manifest m = Manifest::build(kNode, kVersion, chunks);
  auto opened =
      open_manifest_entries(kKey, kDrive, kNode, kVersion, *seal_manifest(kKey, kDrive, m));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->head().chunk_count, 5u);
  EXPECT_EQ(opened->head().file_size, 50u);
  for (int pass = 0; pass < 2; ++pass) {  // read again, from the start
    std::vector<format::ChunkEntry> seen;
    // The callback returns false at the third entry, since 3 < 3 does not hold. Reading stops
    // there, with that entry already delivered, and the false result tells that it was cut short.
    EXPECT_FALSE(opened->for_each_chunk([&](const format::ChunkEntry& chunk) {
      seen.push_back(chunk);
      return seen.size() < 3;
    }));
    EXPECT_EQ(seen, std::vector(chunks.begin(), chunks.begin() + 3));
  }
  // The entries must remain readable after a move, through a const object and after two passes
  // that stopped early.
  const OpenedManifest moved = std::move(*opened);
  std::size_t count = 0;
  EXPECT_TRUE(moved.for_each_chunk([&](const format::ChunkEntry& chunk) {
    EXPECT_EQ(chunk, chunks[count++]);
    return true;
  }));
  // Catches a reading that ends too soon, which the comparisons inside the callback would not
  // notice.
  EXPECT_EQ(count, 5u);
}

}  // namespace
}  // namespace tamblorix::manifest::seal
