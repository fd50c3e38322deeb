// Golden vectors: each freezes a fixed text by its effect on data already written. If one of
// these fails, a label or the JSON form changed and no manifest stored before can be read.
#include "tamblorix/manifest/labels.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "sample.hpp"
#include "tamblorix/manifest/seal.hpp"
#include "vector_file.hpp"

namespace tamblorix::manifest::labels {
namespace {

using testing::id;

TEST(Labels, TextsAreFrozen) {
  EXPECT_EQ(kManifestPurpose, "file-manifest");
  EXPECT_EQ(kManifestEncVersion, "1");
}

TEST(Labels, ManifestAssociatedDataIsFrozen) {
  EXPECT_EQ(seal::manifest_aad(testing::kDrive, id<seal::NodeId>(testing::kNodeText),
                               id<seal::VersionId>(testing::kVersionText))
                .text(),
            "tamblorix/aad/v1.0|file-manifest|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
            "|node=2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d"
            "|version=7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d|enc_v=1");
}

// The manifest of an empty file as a drive stores it: its JSON sealed under the content key
// 0x60.. and the nonce 0x40.. (tests/data/manifest, written by generate.py there). It must open
// in every later build.
TEST(Labels, StoredManifestIsFrozen) {
  const auto v = crypto::testing::read_vector_file(
      std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "manifest" / "sealed-empty-file",
      {"key", "drive", "node", "version", "aad"});
  ASSERT_EQ(v.field("expect"), "success");
  const auto node = id<seal::NodeId>(v.field("node"));
  const auto version = id<seal::VersionId>(v.field("version"));
  EXPECT_EQ(seal::manifest_aad(v.field("drive"), node, version).text(), v.field("aad"));
  const auto expected = seal::Manifest::build(node, version, {});
  const auto opened =
      seal::open_manifest(v.hex_field("key"), v.field("drive"), node, version, v.hex_payload());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, expected);
}

}  // namespace
}  // namespace tamblorix::manifest::labels
