// Golden vectors: each freezes a fixed text by its effect on data already written. If one of
// these fails, a label or the JSON form changed and no manifest stored before can be read.
#include "tamblorix/manifest/labels.hpp"

#include <gtest/gtest.h>

#include "sample.hpp"
#include "tamblorix/manifest/seal.hpp"

namespace tamblorix::manifest::labels {
namespace {

using crypto::testing::from_hex;
using testing::counting;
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

// The manifest of an empty file as a drive stores it: its JSON sealed with seal_with_nonce under
// the content key 0x60.. and the nonce 0x40... It must open in every later build.
constexpr std::string_view kStoredEmptyFile =
    "404142434445464748494a4b4c4d4e4f5051525354555657e2bf7f86b014b49c5fc59e38933ab96dab5f3af8"
    "299afea91a1148deb71e56bfec7b962514fc2ed1c211de7bd46ad6c74baacf7171844f65c2e41e2356158b0b"
    "54c065acdbd3a3751e95006b131951b07923f2d70fc6c255dca5eddc8cb56cb8ba7b186c7d379d6ebb44eaf9"
    "705894df7726eb02127154886d8459f3fcafb9a78391be96121247c92380e68a529e53665b879ed76bbd28c8"
    "10f586a0ab4c5d346efa96dc4ff6976872ac3dfd75d5372a6551d16b63282c5dc908a4428ffe0c80203b23cd"
    "9bc7e51b2d99570426c66ba8a536bcf6b945afc423bdd8ed4dba3722af43b491bdb1457e0bb4d5180d9b9f07"
    "833c89922ab8eaf1bed36792bafc9c64a2b48292e4941b8823f646b6b38bddeab95183b61fd5a3e2f031cc39"
    "8c20e598624653c32f6615d7557b4264530af83ae470c04b5adf0ab52c5ac9d65efd";

TEST(Labels, StoredManifestIsFrozen) {
  const auto node = id<seal::NodeId>(testing::kNodeText);
  const auto version = id<seal::VersionId>(testing::kVersionText);
  const auto expected = seal::Manifest::build(node, version, {});
  const auto key = counting(32, 0x60);
  const auto opened =
      seal::open_manifest(key, testing::kDrive, node, version, from_hex(kStoredEmptyFile));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, expected);
}

}  // namespace
}  // namespace tamblorix::manifest::labels
