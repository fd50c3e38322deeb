#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tree_fixture.hpp"

namespace tamblorix::core::nodes {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using testing::random_session;

// Every name outside the rules is refused with the reason of the first rule it breaks, so the
// user is told what to change.
TEST(NodeNames, RefusesEveryNameOutsideTheRulesWithItsReason) {
  const std::pair<std::string, std::string_view> refused[] = {
      {"", "name:empty"},
      {std::string(256, 'a'), "name:too_long"},
      {".", "name:reserved"},
      {"..", "name:reserved"},
      {"a/b", "name:separator"},
      {"a\\b", "name:separator"},
      {std::string("a\0b", 3), "name:control_character"},
      {"a\tb", "name:control_character"},
      {"a\nb", "name:control_character"},
      {"a\x7f", "name:control_character"},
      {"a\xc2\x85", "name:control_character"},  // U+0085, a C1 control and white space
      {"a\xc2\x9f"
       "b",
       "name:control_character"},
      {" a", "name:outer_white_space"},
      {"a ", "name:outer_white_space"},
      {"\xe3\x80\x80name", "name:outer_white_space"},  // U+3000 ideographic space in front
      {"name\xc2\xa0", "name:outer_white_space"},      // U+00A0 no-break space at the end
      {"\xff"
       "name",
       "name:not_utf8"},
      {"\xc0\xaf", "name:not_utf8"},  // an overlong "/"
      // The first broken rule wins: a separator before the outer space.
      {" a/b", "name:separator"},
  };
  for (const auto& [name, reason] : refused) {
    const auto result = validate_name(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind(), ErrorKind::kInvalidInput);
    EXPECT_EQ(result.error().detail(), reason) << name;
  }
}

TEST(NodeNames, AcceptsNamesInsideTheRules) {
  std::string multibyte_255;
  for (int i = 0; i < 85; ++i) multibyte_255 += "\xe5\x90\x8d";  // 名, three bytes
  const std::string accepted[] = {
      std::string(255, 'a'),
      "...",
      "a b c",
      ".hidden",
      "a.",
      "r\xc3\xa9sum\xc3\xa9",
      multibyte_255,
      "a\xc2\xa0"
      "b"  // inner no-break space
  };
  for (const auto& name : accepted) EXPECT_TRUE(validate_name(name)) << name;
}

// Tokens made on two devices must agree, and ICU's case mappings follow its Unicode version:
// an ICU built on another version must be a deliberate change, not a silent one.
TEST(NodeNames, UnicodeVersionOfTheCaseMappingIsPinned) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  EXPECT_EQ(version[0], 15);
  EXPECT_EQ(version[1], 0);
}

TEST(NodeNames, SearchTokensMatchUpToCaseInEveryScript) {
  const DriveId drive = DriveId::generate();
  const auto session = random_session(drive);
  const auto token = [&](std::string_view name) {
    return must(search_token(session.keyring(), name), "hashing a name");
  };
  const std::pair<std::string, std::string> same[] = {
      {"Report.PDF", "report.pdf"},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ, οδος
      {"\xce\xa3\xce\x91\xce\xa3 \xce\x9f\xce\x94\xce\x9f\xce\xa3",              // ΣΑΣ ΟΔΟΣ
       "\xcf\x83\xce\xb1\xcf\x82 \xce\xbf\xce\xb4\xce\xbf\xcf\x82"},             // σας οδος
      {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},      // ПРИВЕТ, привет
      {"\xe1\xb2\x90\xe1\xb2\x91", "\xe1\x83\x90\xe1\x83\x91"},  // Georgian Mtavruli, Mkhedruli
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},                  // Deseret, beyond the BMP
      {"\xc4\xb0", "i\xcc\x87"},  // İ maps to two characters: i and a combining dot
      {"\xe6\x96\x87\xe6\x9b\xb8", "\xe6\x96\x87\xe6\x9b\xb8"},  // no case at all
  };
  for (const auto& [upper, lower] : same) EXPECT_EQ(token(upper), token(lower)) << upper;

  // The final sigma is its own letter once lowercased, and no Turkish tailoring applies.
  EXPECT_NE(token("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), token("\xce\xbf\xce\xb4\xce\xbf\xcf\x83"));
  EXPECT_NE(token("\xc4\xb0"), token("i"));
  // Nothing but the case is folded: no trimming, no normalisation.
  EXPECT_NE(token("caf\xc3\xa9"), token("cafe\xcc\x81"));
  EXPECT_NE(token("a"), token("a "));
}

TEST(NodeNames, SearchTokensAreKeyedPerDrive) {
  const auto one = random_session(DriveId::generate());
  const auto two = random_session(DriveId::generate());
  const std::string name = "Budget 2026.xlsx";
  const auto token = must(search_token(one.keyring(), name), "hashing a name");
  EXPECT_NE(token, must(search_token(two.keyring(), name), "hashing a name"));
  EXPECT_NE(token, crypto::blake3::blake3_hash(crypto::as_bytes(std::string_view(name))));
  EXPECT_NE(token,
            crypto::blake3::blake3_hash(crypto::as_bytes(std::string_view("budget 2026.xlsx"))));
}

TEST(NodeNames, SealedNamesOpenOnlyForTheirDriveAndNode) {
  const DriveId drive = DriveId::generate();
  const NodeId node = NodeId::generate();
  const auto key = crypto::rng::random_secret(32);
  const std::string name = "Tax \xe2\x80\x94 2026";
  const auto sealed = must(seal_name_with(key, drive, node, name), "sealing");
  EXPECT_EQ(sealed.size(), 40 + name.size());
  EXPECT_NE(sealed, must(seal_name_with(key, drive, node, name), "sealing again"));
  EXPECT_EQ(must(open_name_with(key, drive, node, sealed), "opening"), name);

  const NodeId other = NodeId::generate();
  const auto moved = open_name_with(key, drive, other, sealed);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(moved.error().detail(), "node:name_open:" + other.to_string());
  const auto other_drive = open_name_with(key, DriveId::generate(), node, sealed);
  ASSERT_FALSE(other_drive);
  EXPECT_EQ(other_drive.error().detail(), "node:name_open:" + node.to_string());
  const auto wrong_key = open_name_with(crypto::rng::random_secret(32), drive, node, sealed);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().detail(), "node:name_open:" + node.to_string());
  const auto short_blob = open_name_with(key, drive, node, db::Bytes(39, 0));
  ASSERT_FALSE(short_blob);
  EXPECT_EQ(short_blob.error().detail(), "node:name_open:" + node.to_string());

  const auto not_text = must(seal_name_with(key, drive, node, "\xff\xfe"), "sealing bytes");
  const auto opened = open_name_with(key, drive, node, not_text);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().detail(), "node:name_utf8:" + node.to_string());
}

}  // namespace
}  // namespace tamblorix::core::nodes
