/*
 * Pins the JSON form of a share bundle in both directions. golden_bundle() and golden_text() hold
 * the same bundle as a struct and as stored text, and the tests turn one into the other with
 * to_json and from_json. Refusals are made by changing the golden text in one place, or its parsed
 * tree, so that each case has a single cause. Text goes through the hardened parser first;
 * from_json sees only a parsed tree.
 */
#include "tamblorix/sharing/bundle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "vector_file.hpp"

namespace tamblorix::sharing::bundle {
namespace {

using error::ShareErrorKind;
using testing::fixed_id;

// Gives n bytes that rise by one from `first`, modulo 256: counting(100, 46) runs from 100 to 145.
// Different starts keep the sealed names and wrapped keys of the bundle distinguishable, so
// swapped fields would show.
Bytes counting(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// A text that does not parse fails here, before from_json. The edited texts below must therefore
// stay valid JSON for their refusal to come from the bundle reader.
nlohmann::json parse(std::string_view text) {
  return must(crypto::jsonguard::parse_hardened(text, {.max_bytes = 1 << 20, .max_depth = 16}),
              "parsing test JSON");
}

std::string golden_text() {
  const auto vector =
      testing::read_vector(testing::data_dir() / "bundle" / "folder-share", {"expect"});
  // Guards against reading a vector that is meant to be refused.
  EXPECT_EQ(vector.at("expect"), "accept");
  return vector.payload;
}

// The bundle of the golden file, built by hand.
ShareBundle golden_bundle() {
  const auto root = fixed_id<NodeId>("f0000000-0000-4000-8000-000000000001");
  const auto child = fixed_id<NodeId>("f0000000-0000-4000-8000-000000000002");
  // Must agree with the golden file in every value. The file size is the largest 64-bit number,
  // 18446744073709551615, which a double cannot hold exactly, so a detour through floating point
  // would be noticed. The version leaves its manifest object id unset, which the text shows as
  // null.
  return ShareBundle{
      .drive_id = fixed_id<DriveId>("d0000000-0000-4000-8000-000000000001"),
      .share_id = fixed_id<ShareId>("5a1e0000-0000-4000-8000-000000000001"),
      .root_node_id = root,
      .root_node_type = NodeType::kFolder,
      .nodes = {{.node_id = root,
                 .parent_id = fixed_id<NodeId>("f0000000-0000-4000-8000-000000000000"),
                 .node_type = NodeType::kFolder,
                 .name_sealed = counting(0, 45),
                 .wrapped_metadata_key = counting(1, 72)},
                {.node_id = child,
                 .parent_id = root,
                 .node_type = NodeType::kFile,
                 .name_sealed = counting(100, 46),
                 .wrapped_metadata_key = counting(2, 72)}},
      .versions = {{.node_id = child,
                    .version_id = fixed_id<VersionId>("70000000-0000-4000-8000-000000000003"),
                    .file_size = std::numeric_limits<std::uint64_t>::max(),
                    .binding = KeyBinding::kShareChildVersion,
                    .wrapped_content_key = counting(3, 72)}}};
}

TEST(BundleJson, WritesTheFrozenTextByteForByte) {
  // Compares text and not parsed JSON, so member order, spacing and explicit nulls count as well.
  EXPECT_EQ(must(to_json(golden_bundle()), "writing"), golden_text());
}

TEST(BundleJson, WriterReaderWriterIsByteIdentical) {
  const std::string text = golden_text();
  const auto read = must(from_json(parse(text)), "reading");
  EXPECT_EQ(read, golden_bundle());
  EXPECT_EQ(must(to_json(read), "writing again"), text);
  // Another layout (members sorted, indented) reads as the same bundle and writes the same text.
  const std::string relaid = parse(text).dump(2);
  // Without a real difference in layout the next check would only repeat the one above.
  ASSERT_NE(relaid, text);
  // The reader ignores member order and white space, and the writer puts its own fixed order back.
  EXPECT_EQ(must(to_json(must(from_json(parse(relaid)), "reading")), "writing"), text);
}

TEST(BundleJson, AnEmptyBundleAndNoneValuesRoundTrip) {
  ShareBundle empty{.share_id = ShareId::generate(), .root_node_type = NodeType::kSharedMount};
  empty.nodes.push_back({.node_id = NodeId::generate()});  // no parent
  // Sets the manifest object id that the golden bundle leaves empty, so both forms of this
  // optional are covered.
  empty.versions.push_back({.version_id = VersionId::generate(),
                            .manifest_object_id = contracts::ids::ObjectId::generate()});
  const std::string text = must(to_json(empty), "writing");
  // A missing parent is written as an explicit null, not left out, although the reader accepts
  // both.
  EXPECT_NE(text.find(R"("parentId":null)"), std::string::npos);
  EXPECT_EQ(must(from_json(parse(text)), "reading"), empty);
}

// Edits of the golden text: each `from` (which must occur in it) is replaced by `to`.
TEST(BundleJson, ReaderAcceptsAbsentOptionalsAndRefusesEverythingElseOffForm) {
  const std::string text = golden_text();
  // Some edits keep the value and change only its form. 1.0 and 1e3 are whole numbers, yet are
  // refused as a fraction and an exponent. 18446744073709551616 and 65536 are each one past the
  // largest 64-bit and 16-bit value. For the unused bits, 46 bytes leave one byte for the last two
  // characters: "kQ" holds 145 in 8 of 12 bits, and "kR" sets one of the 4 spare bits, so it would
  // decode to the same byte.
  const struct {
    const char* what;
    const char* from;
    const char* to;
    bool accepted;
  } cases[] = {
      {"absent parentId", R"("parentId":"f0000000-0000-4000-8000-000000000000",)", "", true},
      {"absent manifestObjectId", R"("manifestObjectId":null,)", "", true},
      {"unknown member at the top", R"("version":1,)", R"("version":1,"extra":0,)", false},
      {"unknown member in a node", R"("nodeType":"file",)", R"("nodeType":"file","x":null,)",
       false},
      {"unknown member in a version", R"("binding":)", R"("size":1,"binding":)", false},
      {"a fraction", R"("fileSize":18446744073709551615)", R"("fileSize":1.0)", false},
      {"an exponent", R"("fileSize":18446744073709551615)", R"("fileSize":1e3)", false},
      {"a negative size", R"("fileSize":18446744073709551615)", R"("fileSize":-1)", false},
      {"a size past 64 bits", R"("fileSize":18446744073709551615)",
       R"("fileSize":18446744073709551616)", false},
      {"a version past 16 bits", R"("version":1,)", R"("version":65536,)", false},
      {"a version as text", R"("version":1,)", R"("version":"1",)", false},
      {"a missing version", R"("version":1,)", "", false},
      {"a required member null", R"("rootNodeType":"folder")", R"("rootNodeType":null)", false},
      {"a missing list", R"(,"versions":[)", R"(,"other":[)", false},
      {"padded base64url",
       R"("nameSealed":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss")",
       R"("nameSealed":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss=")", false},
      {"base64url with unused bits set", R"(f4CBgoOEhYaHiImKi4yNjo-QkQ")",
       R"(f4CBgoOEhYaHiImKi4yNjo-QkR")", false},
      {"standard base64", R"(Nzg5Ojs8PT4_QEFC)", R"(Nzg5Ojs8PT4/QEFC)", false},
      {"an unknown binding", R"("share_child_version")", R"("share_child_versions")", false},
      {"an unknown node type", R"("rootNodeType":"folder")", R"("rootNodeType":"Folder")", false},
      {"an id that is not a UUID", R"("driveId":"d0000000-0000-4000-8000-000000000001")",
       R"("driveId":"d0000000")", false},
      // Signed within invitations through their rebuilt text: one spelling per id only.
      {"an id in upper case", R"("driveId":"d0000000-0000-4000-8000-000000000001")",
       R"("driveId":"D0000000-0000-4000-8000-000000000001")", false},
      {"an id without hyphens", R"("versionId":"70000000-0000-4000-8000-000000000003")",
       R"("versionId":"70000000000040008000000000000003")", false},
      {"an id braced", R"("parentId":"f0000000-0000-4000-8000-000000000000")",
       R"("parentId":"{f0000000-0000-4000-8000-000000000000}")", false},
  };
  for (const auto& c : cases) {
    // Every case starts from a new copy, so edits do not add up.
    std::string edited = text;
    const auto at = edited.find(c.from);
    // If the golden text changes and an edit no longer matches, the case stops here instead of
    // testing unedited text.
    ASSERT_NE(at, std::string::npos) << c.what;
    // Only the first occurrence is replaced: removing "manifestObjectId" or adding a member
    // touches one record and leaves the rest in golden form.
    edited.replace(at, std::string_view(c.from).size(), c.to);
    auto read = from_json(parse(edited));
    EXPECT_EQ(read.has_value(), c.accepted) << c.what;
    if (!read) {
      // All refusals share one detail, so the reader does not tell its caller which member was
      // wrong.
      EXPECT_EQ(read.error().to_drive_error().detail(), "share:decode") << c.what;
    }
  }
  // Lists and records of the wrong JSON type.
  for (const auto& edit : std::vector<std::function<void(nlohmann::json&)>>{
           [](nlohmann::json& j) { j["nodes"] = nlohmann::json::object(); },
           [](nlohmann::json& j) { j["versions"] = nullptr; },
           [](nlohmann::json& j) { j["nodes"][0] = "node"; },
           [](nlohmann::json& j) { j["versions"][0] = nlohmann::json::array(); },
       }) {
    // These edits work on the parsed tree, which goes straight to from_json without being parsed
    // again.
    nlohmann::json edited = parse(text);
    edit(edited);
    auto read = from_json(edited);
    ASSERT_FALSE(read) << edited.dump();
    EXPECT_EQ(read.error().to_drive_error().detail(), "share:decode");
  }
  // Valid JSON whose top level is not an object must come back as an error value, not as an
  // exception from a member lookup.
  for (const char* not_an_object : {"[]", "null", "1", R"("bundle")"}) {
    auto read = from_json(parse(not_an_object));
    ASSERT_FALSE(read) << not_an_object;
    EXPECT_EQ(read.error().kind(), ShareErrorKind::kInvalid);
  }
}

}  // namespace
}  // namespace tamblorix::sharing::bundle
