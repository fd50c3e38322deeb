/*
 * Pins the JSON text of a manifest in both directions: what the writers put out, byte for byte,
 * and what the readers take in or refuse, and with which kind of error. Most cases start from one
 * shared sample, held both as a Manifest and as a stored text, edit one of the two and pass the
 * result through a helper. The reading helpers run one text through the tree reader and the event
 * reader, so a disagreement between them fails whichever test supplied the text. The writing
 * helper feeds a manifest to the incremental writer entry by entry, and its output is held against
 * to_json and its failures against validate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sample.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/error.hpp"
#include "tamblorix/manifest/format.hpp"
#include "vector_file.hpp"

namespace tamblorix::manifest::format {
namespace {

using error::ErrorKind;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::id;
using testing::sample;

// A JSON text of tests/data/manifest (written by generate.py there), exactly as every device
// writes it: the bytes that get sealed.
std::string golden_json(std::string_view name) {
  const auto v = crypto::testing::read_vector_file(
      std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "manifest" / name, {});
  // A non-fatal check, because gtest's fatal assertions need a function returning void. On a
  // mismatch the failure is recorded and the payload is still returned.
  EXPECT_EQ(v.field("expect"), "success") << name;
  return v.payload;
}

// The sample's text.
const std::string& sample_json() {
  // Read from disk at the first call and shared by later ones. Callers that need a changed text
  // work on a copy.
  static const std::string text = golden_json("sample-json");
  return text;
}

// Both readers must be given the same limits, or a text near a limit could be refused by one and
// accepted by the other. Texts passed to read_both have to stay within 1,048,576 bytes and 32
// levels unless a refusal is what is wanted.
constexpr crypto::jsonguard::JsonLimits kLimits{.max_bytes = 1 << 20, .max_depth = 32};

// The hardened parse and the reading, by both readers: from the value tree, and from the
// parser's events. They must come to the same manifest or the same refusal on every text.
error::Result<Manifest> read_both(std::string_view text) {
  const auto parsed = crypto::jsonguard::parse_hardened(text, kLimits);
  // The tree is built only from a text that passed the scan. A scan error is mapped through
  // from_crypto so that it can be compared with the error parse_json gives for the same text.
  const error::Result<Manifest> tree =
      parsed ? from_json(*parsed)
             : std::unexpected(error::ManifestError::from_crypto(parsed.error()));
  auto streamed = parse_json(crypto::as_bytes(text), kLimits);
  // Handed over entry by entry, the entries are the list's and the rest is the same.
  std::vector<ChunkEntry> taken;
  // If the reading fails halfway, `taken` may hold some entries; they are dropped and only the
  // error is compared.
  auto handed = parse_json(crypto::as_bytes(text), kLimits,
                           [&](ChunkEntry&& chunk) { taken.push_back(std::move(chunk)); });
  if (handed) {
    EXPECT_TRUE(handed->chunks.empty());
    // The entries go back into the list only after it was seen to be empty; the comparison below
    // then covers the whole manifest, entries and their order included.
    handed->chunks = std::move(taken);
  }
  EXPECT_TRUE(handed == streamed) << text;
  // Equality of two results needs equal manifests or equal errors, so two refusals for different
  // reasons also fail here.
  EXPECT_TRUE(tree == streamed) << text
                                << "\n tree: " << (tree ? "a manifest" : tree.error().message())
                                << "\n streamed: "
                                << (streamed ? "a manifest" : streamed.error().message());
  return streamed;
}

error::Result<Manifest> read(std::string_view text) { return read_both(text); }

// The sample's JSON after `edit`, read back.
error::Result<Manifest> read_edited(const std::function<void(ordered_json&)>& edit) {
  // ordered_json keeps members in the order they were read, so the dumped text differs from the
  // sample where `edit` changed it and not by a sorting of its names.
  auto value = ordered_json::parse(sample_json());
  edit(value);
  return read(value.dump());
}

TEST(FormatJson, WritesTheGoldenBytes) {
  const auto text = to_json(sample());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, sample_json());
}

TEST(FormatJson, WritesFilledOptionalMembersInPlace) {
  Manifest m = sample();
  // The list and chunk_count are cut together, so that the text names one entry and carries one.
  // Validate is not called here: this is about writing and reading back.
  m.chunks.resize(1);
  m.chunk_count = 1;
  m.chunks[0].compression = "deflate";
  m.mime_type = "text/plain";
  m.created_by_device = id<DeviceId>("11111111-2222-4333-8444-555555555555");
  m.parent_version = id<VersionId>("66666666-7777-4888-9999-aaaaaaaaaaaa");
  // The name holds a two-byte UTF-8 character and a quote, which JSON must escape. The hex escape
  // ends at the `y`, since that is no hexadecimal digit.
  m.content_key_ref = "k\xc3\xa9y\"";
  // A plain json object sorts its members by name, so `a` precedes `b` in the value although the
  // source has them the other way round.
  m.local_meta = json::parse(R"({"b":1,"a":[true,null]})");
  const auto text = to_json(m);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, golden_json("filled-json"));
  const auto back = read(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(FormatJson, TextThatIsNotUtf8CannotBeWritten) {
  Manifest m = sample();
  // 0xff occurs nowhere in valid UTF-8. The 0xc3 further down fails differently: it opens a
  // two-byte character whose second byte is absent.
  m.content_key_ref = "\xff";
  ASSERT_FALSE(to_json(m).has_value());
  EXPECT_EQ(to_json(m).error().kind(), ErrorKind::kSerialize);
  // Starting again from the sample leaves mime_type as the sole cause of the second failure.
  m = sample();
  m.mime_type = "text/\xc3";
  EXPECT_EQ(to_json(m).error().kind(), ErrorKind::kSerialize);
}

TEST(FormatJson, ReadsEveryAcceptedForm) {
  const Manifest expected = sample();
  // Each edit changes the form of the text but not its meaning, so the result must equal the
  // untouched sample.
  const std::vector<std::pair<const char*, std::function<void(ordered_json&)>>> forms = {
      {"as written", [](ordered_json&) {}},
      {"optional members left out",
       [](ordered_json& v) {
         // Absence must read as the value the sample has for these four. The content_key_ref is
         // not among them: leaving it out is refused in the test of refusals.
         for (const char* name :
              {"mime_type", "created_by_device", "parent_version", "local_meta"}) {
           v.erase(name);
         }
       }},
      {"members of other names ignored",
       [](ordered_json& v) {
         // Nlohmann turns a braced list of name and value pairs into an object, here {"x":1}. One
         // unknown member sits in the manifest and one in an entry, as both levels have to skip
         // them.
         v["future"] = {{"x", 1}};
         v["chunks"][1]["note"] = "ignored";
       }},
      {"members in another order",
       [](ordered_json& v) {
         // Together with the text as written, the reversed one shows each pair of members in both
         // orders, so a reader may not depend on one member having come before another. The new
         // object is filled first because assigning to `v` would end the iteration over it.
         ordered_json reversed = ordered_json::object();
         for (auto it = v.rbegin(); it != v.rend(); ++it) reversed[it.key()] = it.value();
         v = reversed;
       }},
      {"manifest as an array of its 11 values",
       [](ordered_json& v) {
         // In this form a value is known by its place alone, so the values must follow the order
         // in which the members are written.
         ordered_json values = ordered_json::array();
         for (auto& [name, value] : v.items()) values.push_back(value);
         v = values;
       }},
      {"chunk entries as arrays of their 6 values",
       [](ordered_json& v) {
         // The manifest stays an object while its entries become arrays: the two forms may be
         // mixed between levels.
         for (auto& entry : v["chunks"]) {
           ordered_json values = ordered_json::array();
           for (auto& [name, value] : entry.items()) values.push_back(value);
           entry = values;
         }
       }},
  };
  for (const auto& [name, edit] : forms) {
    SCOPED_TRACE(name);
    const auto m = read_edited(edit);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(*m, expected);
  }
}

TEST(FormatJson, ReadsWhatValidationJudgesLater) {
  // Reading checks types and ranges only; the rules are validate's.
  const auto m = read_edited([](ordered_json& v) {
    // The largest values that fit: 65535 for 16 bits and 2^64 - 1 for 64. The four base64
    // characters below carry 24 bits, hence a hash of 3 bytes, which reading lets through.
    v["format_version"] = 65535;
    v["chunk_count"] = 18446744073709551615ULL;
    v["chunks"][0]["ciphertext_hash"] = "AAEC";
    v["chunks"][0]["compression"] = "Deflate";
  });
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->format_version, 65535);
  EXPECT_EQ(m->chunks[0].ciphertext_hash.size(), 3u);
  // The count, the hash and the compression are wrong too, so this also pins that validate reports
  // the format version ahead of them.
  EXPECT_EQ(m->validate().error().kind(), ErrorKind::kFormatVersion);
}

TEST(FormatJson, RefusesWhatIsNoManifest) {
  // Several cases sit just past a boundary. 65536 is one more than 16 bits hold, and 4194309.0 is
  // whole but written as a fraction, which is refused. Three base64 characters carry 18 bits of
  // which two bytes use 16, so the last two must be zero: `AAF` ends in 000101 and leaves 01 over,
  // where `AAE` would end in 000100 and leave 00.
  const std::vector<std::pair<const char*, std::function<void(ordered_json&)>>> cases = {
      {"a string", [](ordered_json& v) { v = "manifest"; }},
      {"an array of 10",
       [](ordered_json& v) {
         v = ordered_json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
       }},
      {"chunk entry array of 7",
       [](ordered_json& v) {
         v["chunks"][0] = ordered_json::array({0, 1, 2, 3, 4, 5, 6});
       }},
      {"chunk entry a number", [](ordered_json& v) { v["chunks"][0] = 0; }},
      {"chunks an object", [](ordered_json& v) { v["chunks"] = ordered_json::object(); }},
      {"format_version missing", [](ordered_json& v) { v.erase("format_version"); }},
      {"node_id missing", [](ordered_json& v) { v.erase("node_id"); }},
      {"version_id missing", [](ordered_json& v) { v.erase("version_id"); }},
      {"file_size missing", [](ordered_json& v) { v.erase("file_size"); }},
      {"chunk_count missing", [](ordered_json& v) { v.erase("chunk_count"); }},
      {"chunks missing", [](ordered_json& v) { v.erase("chunks"); }},
      {"content_key_ref missing", [](ordered_json& v) { v.erase("content_key_ref"); }},
      {"content_key_ref null", [](ordered_json& v) { v["content_key_ref"] = nullptr; }},
      {"chunk compression missing", [](ordered_json& v) { v["chunks"][1].erase("compression"); }},
      {"chunk hash missing", [](ordered_json& v) { v["chunks"][1].erase("ciphertext_hash"); }},
      {"file_size a string", [](ordered_json& v) { v["file_size"] = "4194309"; }},
      {"file_size negative", [](ordered_json& v) { v["file_size"] = -1; }},
      {"file_size a fraction", [](ordered_json& v) { v["file_size"] = 4194309.0; }},
      {"file_size past 64 bits", [](ordered_json& v) { v["file_size"] = 18446744073709551616.0; }},
      {"format_version past 16 bits", [](ordered_json& v) { v["format_version"] = 65536; }},
      {"index a boolean", [](ordered_json& v) { v["chunks"][0]["index"] = false; }},
      {"node_id not a UUID", [](ordered_json& v) { v["node_id"] = "2c4e6a8b"; }},
      {"object_id a number", [](ordered_json& v) { v["chunks"][0]["object_id"] = 7; }},
      {"hash padded", [](ordered_json& v) { v["chunks"][0]["ciphertext_hash"] = "AAE="; }},
      {"hash in the standard alphabet",
       [](ordered_json& v) { v["chunks"][1]["ciphertext_hash"] = "4OHi4+Tl"; }},
      {"hash with non-zero trailing bits",
       [](ordered_json& v) { v["chunks"][0]["ciphertext_hash"] = "AAF"; }},
      {"compression null", [](ordered_json& v) { v["chunks"][0]["compression"] = nullptr; }},
      {"mime_type a number", [](ordered_json& v) { v["mime_type"] = 3; }},
      {"created_by_device not a UUID", [](ordered_json& v) { v["created_by_device"] = "me"; }},
      // A sealed text names each id in one spelling only: any other is another text for the same
      // manifest.
      {"node_id in upper case",
       [](ordered_json& v) { v["node_id"] = "2C4E6A8B-1D3F-4A5B-8C7D-9E0F1A2B3C4D"; }},
      {"version_id with one upper-case digit",
       [](ordered_json& v) { v["version_id"] = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0D"; }},
      {"object_id without hyphens",
       [](ordered_json& v) { v["chunks"][0]["object_id"] = "0b1c2d3e4f50461788293a4b5c6d7e8f"; }},
      {"created_by_device braced",
       [](ordered_json& v) {
         v["created_by_device"] = "{0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f}";
       }},
      {"parent_version as a URN",
       [](ordered_json& v) {
         v["parent_version"] = "urn:uuid:0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f";
       }},
      {"parent_version an object",
       [](ordered_json& v) { v["parent_version"] = ordered_json::object(); }},
  };
  // Dumped values are well-formed JSON, so the scan passes them and the refusal must come from
  // reading the form: kMalformed, not kCrypto. The fatal check comes first because there is no
  // error to ask for when a text is accepted; it also ends the test, leaving later cases unrun.
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    const auto m = read_edited(edit);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind(), ErrorKind::kMalformed);
  }
}

TEST(FormatJson, StreamingReaderAgreesWithTheTreeOnOddTexts) {
  // Texts the edits above cannot make: broken JSON after a misfit value, nesting under ignored
  // members and inside local_meta, and the form's boundaries. read_both checks the agreement;
  // the expectations here pin what the agreement is on.
  const std::string good = sample_json();
  // Members can be appended to this, with a closing brace after them. It relies on the stored text
  // ending in that brace, with no newline behind it.
  const std::string head = good.substr(0, good.size() - 1);  // without the closing brace
  std::string misfit = good;                                 // a file_size of the wrong type
  // Replaces the first run of these seven digits, quotes included in the new value, so file_size
  // becomes a string while the text stays valid JSON.
  misfit.replace(misfit.find("4194309"), 7, R"("bad")");
  // No kind means the text is accepted. The first two cases put `chunks` and `format_version`
  // inside an ignored member, where they must not be taken for the manifest's own. Faults of the
  // JSON itself, such as a trailing comma, text after the end or a name given twice, come out as
  // kCrypto; sound JSON of the wrong shape comes out as kMalformed.
  const std::vector<std::pair<std::string, std::optional<ErrorKind>>> cases = {
      {head + R"(,"x":[[{"chunks":5}],{"a":[1,{"b":null}]}]})", std::nullopt},
      {head + R"(,"x":{"format_version":"no"}})", std::nullopt},
      {misfit, ErrorKind::kMalformed},
      // A misfit value does not hide a fault of the JSON after it.
      {misfit.substr(0, misfit.size() - 1) + ",}", ErrorKind::kCrypto},
      {R"(["bad")" + std::string(",") + "1,}", ErrorKind::kCrypto},
      {good + " 1", ErrorKind::kCrypto},
      {good + "{}", ErrorKind::kCrypto},
      {"7", ErrorKind::kMalformed},
      {"null", ErrorKind::kMalformed},
      {"[]", ErrorKind::kMalformed},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]", ErrorKind::kMalformed},
      {R"({"chunks":[[]]})", ErrorKind::kMalformed},
      {R"({"chunks":[{"index":0}]})", ErrorKind::kMalformed},
      {R"({"chunks":[[0,1,2,3,4,5],{}],"a":{"a":{"a":[]}}})", ErrorKind::kMalformed},
      {R"({"a":1,"a":2})", ErrorKind::kCrypto},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto m = read_both(text);
    if (!expected) {
      EXPECT_TRUE(m.has_value()) << m.error();
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error().kind(), *expected);
    }
  }
}

TEST(FormatJson, StreamingReaderKeepsLocalMetaAsTheTreeDoes) {
  Manifest m = sample();
  // Numbers of three kinds, empty containers and nesting, so that rebuilding the value from events
  // has to open, close and attach each level correctly.
  m.local_meta = json::parse(R"({"z":[1,-2,3.5,"s",{"k":[[],{}]},false,null],"a":{"b":{"c":1}}})");
  const auto text = to_json(m);
  ASSERT_TRUE(text.has_value());
  const auto back = read_both(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
  for (const char* scalar : {"1", "-1", "0.5", "\"t\"", "true", "null"}) {
    const std::string member = R"("local_meta":)";  // the last member
    // Cuts the text right after the colon and closes the manifest again, giving for example
    // `"local_meta":1}` at the end. With a member behind local_meta, that member would be lost.
    const std::string edited = text->substr(0, text->find(member) + member.size()) + scalar + "}";
    SCOPED_TRACE(edited);
    const auto read_back = read_both(edited);
    // Acceptance is asserted here; that both readers keep the same scalar is checked inside
    // read_both.
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
  }
}

// The text written entry by entry, checked to lie between the rooms asked for; `expected` is
// the writer's guess of the count.
error::Result<std::string> write_entries(const Manifest& m, std::uint64_t expected) {
  constexpr std::size_t kBefore = 24;
  constexpr std::size_t kAfter = 16;
  // The manifest passed as head still has its own entries, but the text is to hold those handed to
  // add, as the count below confirms.
  ManifestWriter writer(m, kBefore, expected);
  for (const auto& chunk : m.chunks) writer.add(chunk);
  // Asked before finish, which consumes the writer. The failing cases further down pass through
  // here too, so an entry at fault still has to be counted; its error is looked for in the result
  // of finish.
  EXPECT_EQ(writer.count(), m.chunks.size());
  const auto out = std::move(writer).finish(kAfter);
  if (!out) return std::unexpected(out.error());
  EXPECT_GE(out->size(), kBefore + kAfter);
  // Counting zeros over the whole room shows that no byte of the text spilled into it. Of 1,040
  // bytes, say, the first 24 and last 16 must be zero and the 1,000 between are the text.
  EXPECT_EQ(std::count(out->begin(), out->begin() + kBefore, 0), kBefore);
  EXPECT_EQ(std::count(out->end() - kAfter, out->end(), 0), kAfter);
  return std::string(out->begin() + kBefore, out->end() - kAfter);
}

TEST(FormatJson, WritingEntryByEntryGivesTheSameBytes) {
  Manifest filled = sample();
  filled.chunks[1].compression = "deflate";
  filled.mime_type = "text/plain";
  filled.created_by_device = id<DeviceId>("11111111-2222-4333-8444-555555555555");
  filled.parent_version = id<VersionId>("66666666-7777-4888-9999-aaaaaaaaaaaa");
  // The newline here and the control character in local_meta need escapes, which both writers must
  // spell alike.
  filled.content_key_ref = "k\xc3\xa9y\"\n";
  filled.local_meta = json::parse(R"({"b":1,"a":[true,null,"\u0001"]})");
  std::vector<ChunkEntry> many;
  // Plaintext sizes grow by 7 and each ciphertext is 40 bytes longer: entry 0 has 0 and 40, entry
  // 1499 has 10493 and 10533. The cast for the hash wraps, so entry 256 starts again where entry 0
  // did; the hashes need the right length, not to be distinct.
  for (std::uint64_t i = 0; i < 1500; ++i) {
    many.push_back(testing::chunk(i, i * 7, i * 7 + 40));
    many.back().ciphertext_hash = testing::counting(32, static_cast<std::uint8_t>(i));
  }
  // Numbers of all twenty digits: the members before the entries at their longest.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Equal sizes are allowed, as a ciphertext may not be below its plaintext but may match it. With
  // a single entry the total stays within 64 bits.
  ChunkEntry widest = testing::chunk(0, max, max);
  const std::vector<std::pair<const char*, Manifest>> cases = {
      {"the sample", sample()},
      {"no entries", Manifest::build(sample().node_id, sample().version_id, {})},
      {"optional members filled", filled},
      {"many entries", Manifest::build(sample().node_id, sample().version_id, many)},
      {"twenty-digit numbers", Manifest::build(sample().node_id, sample().version_id, {widest})},
  };
  for (const auto& [name, m] : cases) {
    SCOPED_TRACE(name);
    // A case that did not validate would be refused by the writer, and the comparison would then
    // say nothing about bytes.
    ASSERT_TRUE(m.validate().has_value()) << m.validate().error();
    const auto text = to_json(m);
    ASSERT_TRUE(text.has_value());
    // Sized for the count, for none (so growing), and for far more.
    for (const std::uint64_t expected : {std::uint64_t{m.chunks.size()}, std::uint64_t{0}, max}) {
      // The guess may affect how memory is set aside but never the text. A guess of 2^64 - 1 must
      // neither wrap around nor be taken literally as an amount to allocate.
      const auto written = write_entries(m, expected);
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(*written, *text);
    }
  }
  // Ties the incremental writer to the stored bytes directly, not just to whatever to_json
  // produces.
  EXPECT_EQ(*write_entries(sample(), 2), sample_json());
}

TEST(FormatJson, WritingEntryByEntryFailsAsValidate) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<const char*, std::function<void(Manifest&)>>> cases = {
      {"an index out of place", [](Manifest& m) { m.chunks[1].index = 2; }},
      {"a short hash", [](Manifest& m) { m.chunks[0].ciphertext_hash.pop_back(); }},
      {"a ciphertext of 15 bytes", [](Manifest& m) { m.chunks[1].ciphertext_size = 15; }},
      {"a ciphertext below its plaintext", [](Manifest& m) { m.chunks[1].plaintext_size = 46; }},
      {"an unknown compression", [](Manifest& m) { m.chunks[0].compression = "Deflate"; }},
      {"a compression that is not UTF-8", [](Manifest& m) { m.chunks[0].compression = "\xff"; }},
      {"sizes past 64 bits",
       [&](Manifest& m) {
         // An entry of this size passes on its own, as the twenty-digit case above shows; adding
         // entry 1 to it is what goes past 64 bits.
         m.chunks[0].plaintext_size = max;
         m.chunks[0].ciphertext_size = max;
       }},
      {"format version 2 before an entry's fault",
       [](Manifest& m) {
         // Two faults at once: the writer must report the one validate reports, whatever order it
         // meets them in.
         m.format_version = 2;
         m.chunks[1].index = 5;
       }},
      {"an entry's fault before text that is not UTF-8",
       [](Manifest& m) {
         // The writer is given the head before the entry, yet the entry's fault has to win over
         // the head's unwritable text.
         m.content_key_ref = "\xff";
         m.chunks[1].ciphertext_size = 3;
       }},
      {"text that is not UTF-8", [](Manifest& m) { m.mime_type = "text/\xc3"; }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Manifest m = sample();
    edit(m);
    // What the writer is to find: the whole manifest's first failure, then the writing's.
    const Manifest built = [&] {
      // The writer takes count and size from the entries, so the manifest compared with it is
      // built from them too; otherwise validate could trip over the sample's old totals. The three
      // assignments carry over the members that the cases edit outside the entries, and a new case
      // editing another member needs it copied here as well.
      Manifest b = Manifest::build(m.node_id, m.version_id, m.chunks);
      b.format_version = m.format_version;
      b.mime_type = m.mime_type;
      b.content_key_ref = m.content_key_ref;
      return b;
    }();
    const auto expected = built.validate();
    const auto written = write_entries(built, 2);
    ASSERT_FALSE(written.has_value());
    // If validate refuses the manifest, the writer must give that very error. If validate accepts
    // it, the failure lies in the writing, and to_json has to fail with the same kind.
    if (!expected) {
      EXPECT_EQ(written.error(), expected.error());
    } else {
      EXPECT_EQ(written.error().kind(), ErrorKind::kSerialize);
      EXPECT_EQ(to_json(built).error().kind(), ErrorKind::kSerialize);
    }
  }
}

}  // namespace
}  // namespace tamblorix::manifest::format
