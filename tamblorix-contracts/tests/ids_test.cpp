/*
 * Checks the typed ids through their public operations: which texts parse, which single spelling
 * the canonical parse takes, what generated ids look like and how ids sort. One sample id serves
 * as the expected text throughout, and the compile-time checks at the end keep the id types apart.
 */
#include "tamblorix/contracts/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace tamblorix::contracts::ids {
namespace {

// Already in the form to_string produces, hyphenated and lowercase, so it can be compared directly
// with the output.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Parsing is lenient about form and case, but printing is not: each input comes back as the same
// text.
TEST(Ids, ParsesEveryStandardFormToTheCanonicalText) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0C8",
  };
  for (const char* form : forms) {
    auto id = NodeId::parse(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->to_string(), kCanonical) << form;
  }
}

// Signed and sealed records name an id in one spelling only; every other standard form of the
// same id is refused there.
TEST(Ids, CanonicalParseTakesOnlyTheHyphenatedLowercaseForm) {
  const auto id = NodeId::parse_canonical(kCanonical);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), kCanonical);
  for (const char* other : {"67E55044-10B1-426F-9247-BB680E5FE0C8",
                            "67e55044-10b1-426f-9247-bb680e5fe0C8",
                            "67e5504410b1426f9247bb680e5fe0c8",
                            "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                            "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "not an id"}) {
    EXPECT_FALSE(NodeId::parse_canonical(other)) << other;
  }
}

// Several of these have an accepted length on purpose, so that they get past the length check: the
// misplaced hyphen has 36 characters, the round brackets 38 and the wrong urn prefix, with its
// extra "x", 45.
TEST(Ids, RefusesMalformedTexts) {
  const char* bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // 37
      "67e5504410b1-426f-9247-bb680e5fe0c8-",   // hyphen misplaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",   // non-hex
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "urn:uid:67e55044-10b1-426f-9247-bb680e5fe0c8x",
      "67e5504410b1426f9247bb680e5fe0c",        // 31
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : bad) EXPECT_FALSE(DriveId::parse(text)) << '"' << text << '"';
}

TEST(Ids, GeneratesDistinctVersion4Identifiers) {
  std::unordered_set<ObjectId> seen;
  for (int i = 0; i < 256; ++i) {
    const auto id = ObjectId::generate();
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group, the high half of byte 6, where the version
    // is stored.
    EXPECT_EQ(text[14], '4');
    // Index 19 opens the fourth group, the high half of byte 8, whose top two bits are fixed to
    // 10; that leaves 8, 9, a and b.
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    // insert reports false for an id already in the set, so a repeat among the 256 fails.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Ids, SimpleFormAndOrderFollowTheBytes) {
  const auto id = *ObjectId::parse(kCanonical);
  EXPECT_EQ(id.to_simple(), "67e5504410b1426f9247bb680e5fe0c8");

  // Byte order and text order agree because hyphens sit at fixed places and the digits 0-9 sort
  // before a-f in ASCII. Both sets are therefore walked in step.
  std::set<VersionId> by_bytes;
  std::set<std::string> by_text;
  for (int i = 0; i < 64; ++i) {
    const auto v = VersionId::generate();
    by_bytes.insert(v);
    by_text.insert(v.to_string());
  }
  auto text = by_text.begin();
  for (const auto& v : by_bytes) EXPECT_EQ(v.to_string(), *text++);
}

// An id of one type can be neither converted to nor built from another, so passing a version id
// where a node id is expected does not compile.
static_assert(!std::is_convertible_v<NodeId, VersionId>);
static_assert(!std::is_constructible_v<NodeId, VersionId>);

}  // namespace
}  // namespace tamblorix::contracts::ids
