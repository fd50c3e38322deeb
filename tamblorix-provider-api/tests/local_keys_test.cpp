/*
 * Checks the naming rules of a local folder by calling the functions directly, mostly over tables
 * of good and bad input. An accepted key is split into its folders and a last name. The names the
 * provider generates for itself start with a dot, which the key rules refuse, so no accepted key
 * can collide with them. The tests share no state and can run in any order.
 */
#include "local_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamblorix::provider_api::local_folder {
namespace {

TEST(LocalKeys, SyntaxRules) {
  using Folders = std::vector<std::string_view>;
  const struct {
    // Held as std::string so that a key can carry a NUL: the row built with length 5 keeps the
    // byte after it, where a plain literal would end at the NUL.
    std::string key;
    bool accepted;
    Folders folders;
    std::string_view name;
  } rows[] = {
      {"", false, {}, ""},
      {"/a", false, {}, ""},
      {"a\\b", false, {}, ""},
      {"a//b", false, {}, ""},
      {"a/", false, {}, ""},
      {"..", false, {}, ""},
      {"a/../b", false, {}, ""},
      {"a/..", false, {}, ""},
      {"a", true, {}, "a"},
      {"objects/ab/ab12", true, {"objects", "ab"}, "ab12"},
      // "." would name the folder it stands in: another spelling of a key is no key.
      {"a/./b", false, {}, ""},
      {"./a", false, {}, ""},
      {"a/.", false, {}, ""},
      // Hidden names (a leading dot), the provider's own files among them.
      {"...", false, {}, ""},
      {"a/..b", false, {}, ""},
      {"a b/.tmp-x", false, {}, ""},
      // What no listing hands back: control characters, bytes that are no UTF-8.
      {"a/tab\tname", false, {}, ""},
      {std::string("a/\xff\0b", 5), false, {}, ""},
      // Otherwise free: dots and spaces inside names, any character.
      {"a/b..", true, {"a"}, "b.."},
      {"d i r/caf\xc3\xa9", true, {"d i r"}, "caf\xc3\xa9"},
  };
  for (const auto& row : rows) {
    auto path = validate_key_syntax(row.key);
    ASSERT_EQ(path.has_value(), row.accepted) << row.key;
    if (!path) {
      // Each refused row gives the same error, from an empty key to a climb with "..", so a caller
      // cannot tell which rule was broken.
      EXPECT_EQ(path.error(), ProviderError::permission_denied()) << row.key;
      continue;
    }
    EXPECT_EQ(path->folders, row.folders) << row.key;
    EXPECT_EQ(path->name, row.name) << row.key;
  }
}

// The dash is part of the prefix, so ".tmp-" is internal and ".tmp" is not. In ".mp-x/object" only
// the folder carries the prefix, and that does not count.
TEST(LocalKeys, InternalNamesAreDecidedByTheLastSegment) {
  const struct {
    const char* key;
    bool internal;
  } rows[] = {
      {".tmp-", true},     {".tmp-1234", true},   {"a/b/.mp-x-1", true},   {".mp-", true},
      {".health-", true},  {"x/.health-u", true}, {".tmp", false},         {".mp", false},
      {".health", false},  {"a/.tmp", false},     {".mp-x/object", false}, {"tmp-x", false},
      {"a.tmp-/b", false}, {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_internal_name(row.key), row.internal) << row.key;
}

TEST(LocalKeys, Utf8IsStrict) {
  // The bytes c0 af would decode to 0x2f, a slash, so accepting overlong forms would give one
  // character two spellings. By the same arithmetic ed a0 80 gives U+D800 and f4 90 80 80 gives
  // U+110000.
  const struct {
    std::string text;
    bool valid;
  } rows[] = {
      {"plain", true},
      {"\xc3\xa9t\xc3\xa9", true},  // été
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xff", false},
      {"\x80", false},              // continuation without a lead
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf8\x90\x80\x80", false},  // five-byte lead
      {"\xe2\x82", false},          // cut short
  };
  for (const auto& row : rows) EXPECT_EQ(is_valid_utf8(row.text), row.valid) << row.text;
}

TEST(LocalKeys, UploadIdsAreOnlyWhatTheProviderIssues) {
  const std::string issued = new_upload_id();
  EXPECT_TRUE(is_upload_id(issued));
  EXPECT_NE(issued, new_upload_id());
  EXPECT_EQ(part_name(issued, 7), ".mp-" + issued + "-7");
  EXPECT_EQ(part_prefix(issued), ".mp-" + issued + "-");
  std::string upper = issued;
  // std::toupper is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& id :
       {std::string(""), std::string("../../etc/passwd"), std::string("a/b"),
        std::string("no-such-upload"), upper, "{" + issued + "}", issued + "/x",
        std::string("0123456789abcdef0123456789abcdef")}) {
    EXPECT_FALSE(is_upload_id(id)) << id;
  }
  EXPECT_TRUE(new_temp_name().starts_with(".tmp-"));
  EXPECT_EQ(new_temp_name().size(), 5u + 36u);
  EXPECT_TRUE(new_health_probe_name().starts_with(".health-"));
}

}  // namespace
}  // namespace tamblorix::provider_api::local_folder
