/*
 * Checks the pure helpers behind multipart uploads over WebDAV, where each part is stored as a
 * resource of its own beside the final object. part_key names a part, and part_location splits
 * that same name into collection and prefix, so that part_keys_among can pick one upload's parts
 * out of a listing. assembly_order and assembled_length then prepare the joined write. No server
 * takes part.
 */
#include "webdav_multipart.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::webdav {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WebdavMultipart, PartNames) {
  EXPECT_EQ(part_key("k", "U", 12), "k.txpart-U-12");
  EXPECT_EQ(part_key("objects/ab/ab12", "0f3c", 1), "objects/ab/ab12.txpart-0f3c-1");
  // The split falls at the last slash: x/y/z gives the collection x/y and the prefix z.txpart-U-,
  // which lacks just the part number.
  EXPECT_EQ(part_location("a/b", "U"), (PartLocation{"a", "b.txpart-U-"}));
  EXPECT_EQ(part_location("x/y/z", "U"), (PartLocation{"x/y", "z.txpart-U-"}));
  EXPECT_EQ(part_location("flat", "U"), (PartLocation{"", "flat.txpart-U-"}));
}

TEST(WebdavMultipart, AbortFindsOnlyThePartsOfItsUpload) {
  const auto child = [](std::string key, bool collection = false) {
    return DavChild{std::move(key), {"h", 1, collection}};
  };
  // The near misses are another upload's part, plain objects, a collection with a part's name, and
  // bb, where the prefix matches but not from the start of the name.
  const std::vector<DavChild> children = {child("a/b.txpart-U-1"),
                                          child("a/b.txpart-V-1"),
                                          child("a/c"),
                                          child("a/b.txpart-U-2"),
                                          child("a/b"),
                                          child("a/b.txpart-U-3", true),
                                          child("a/bb.txpart-U-1")};
  EXPECT_EQ(part_keys_among(children, part_location("a/b", "U")),
            (std::vector<std::string>{"a/b.txpart-U-1", "a/b.txpart-U-2"}));
  EXPECT_EQ(part_keys_among({child("b.txpart-U-7")}, part_location("b", "U")),
            std::vector<std::string>{"b.txpart-U-7"});
}

std::vector<std::uint32_t> numbers_of(const std::vector<UploadedPart>& parts) {
  std::vector<std::uint32_t> numbers;
  for (const UploadedPart& part : parts) numbers.push_back(part.part_number);
  return numbers;
}

TEST(WebdavMultipart, AssemblyOrderIsAscendingWhateverTheList) {
  EXPECT_EQ(numbers_of(assembly_order({{"e3", 3}, {std::nullopt, 1}, {"e2", 2}})),
            (std::vector<std::uint32_t>{1, 2, 3}));
  // A number listed twice is assembled twice, in the order given.
  const auto twice = assembly_order({{"b", 2, 5}, {"a", 2, 7}, {std::nullopt, 1}});
  EXPECT_EQ(numbers_of(twice), (std::vector<std::uint32_t>{1, 2, 2}));
  // Index 0 holds part 1, so index 1 is the first of the two parts numbered 2. An unstable sort
  // could put "a" there.
  EXPECT_EQ(twice[1].etag, "b");
  EXPECT_EQ(assembly_order({}), std::vector<UploadedPart>{});
}

TEST(WebdavMultipart, AssembledLengthOnlyWhenEveryPartKnowsItsSize) {
  EXPECT_EQ(assembled_length({{std::nullopt, 1, 5}, {std::nullopt, 2, 0}, {"e", 3, 7}}), 12u);
  EXPECT_EQ(assembled_length({}), 0u);
  // One unknown size, or a sum past 64 bits, gives no length at all rather than a partial or
  // wrapped one.
  EXPECT_EQ(assembled_length({{std::nullopt, 1, 5}, {std::nullopt, 2}}), std::nullopt);
  EXPECT_EQ(assembled_length({{std::nullopt, 1, UINT64_MAX}, {std::nullopt, 2, 1}}), std::nullopt);
}

TEST(WebdavMultipart, ContentMd5) {
  // RFC 1321 test vectors, in base64.
  EXPECT_EQ(content_md5(bytes("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(content_md5(bytes("abc")), "kAFQmDzST7DWlj99KOF/cg==");
  const std::string million(1'000'000, 'a');
  // An MD5 digest has 16 bytes, which base64 writes as 24 characters whatever the input's length.
  EXPECT_EQ(content_md5(bytes(million)).size(), 24u);
}

}  // namespace
}  // namespace tamblorix::provider_api::webdav
