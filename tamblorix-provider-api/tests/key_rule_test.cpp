/*
 * Runs one table of object keys through both forms of the key rule, is_valid_key and check_key,
 * which must agree on each row.
 */
#include "tamblorix/provider_api/key_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamblorix::provider_api {
namespace {

TEST(KeyRule, RefusesWhatNoListingCouldHandBack) {
  const struct {
    // Holds its own length, so the row with a NUL keeps its five bytes instead of ending at the
    // third.
    std::string key;
    bool valid;
  } rows[] = {
      {"objects/ab/ab12", true},
      {"journal/0f3c/000000000007", true},
      {"a", true},
      {"enc/50% off", true},
      {"enc/x.", true},
      {"enc/a.b/c", true},
      {"caf\xC3\xA9/\xF0\x9F\x93\x81", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"a\\b", false},
      {".", false},
      {"..", false},
      {"dot/./x", false},
      {"dot/../x", false},
      {".hidden", false},
      {"a/.tmp-1", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"del\x7F", false},
      {std::string("nul\0x", 5), false},
      {"bad\xFFutf8", false},
      {"overlong\xC0\xAF", false},
      {"surrogate\xED\xA0\x80", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_valid_key(row.key), row.valid) << row.key;
    const Result<void> checked = check_key(row.key);
    if (row.valid) {
      EXPECT_TRUE(checked.has_value()) << row.key;
    } else {
      // The error is the same whatever made the key bad, so a caller learns that it was refused
      // but not why.
      EXPECT_EQ(checked, std::unexpected(ProviderError::permission_denied())) << row.key;
    }
  }
}

}  // namespace
}  // namespace tamblorix::provider_api
