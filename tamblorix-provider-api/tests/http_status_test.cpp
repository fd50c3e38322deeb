/*
 * Checks small HTTP conversions: a status code to its text, a header value to visible text or a
 * length, and a byte range to a Range header.
 */
#include "http_status.hpp"

#include <gtest/gtest.h>

namespace tamblorix::provider_api::http {
namespace {

TEST(HttpStatus, StatusTexts) {
  EXPECT_EQ(status_text(409), "409 Conflict");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// One bad byte, such as DEL, a line break or 0x80, makes the whole value nothing; tab and space
// pass.
TEST(HttpStatus, HeaderValuesCountOnlyAsVisibleText) {
  EXPECT_EQ(visible_header_value("\"3858f62230ac3c915f300c664312c11f\""),
            "\"3858f62230ac3c915f300c664312c11f\"");
  EXPECT_EQ(visible_header_value("a\tb ~"), "a\tb ~");
  EXPECT_EQ(visible_header_value(""), "");
  EXPECT_EQ(visible_header_value("a\x80"), std::nullopt);
  EXPECT_EQ(visible_header_value("a\x7F"), std::nullopt);
  EXPECT_EQ(visible_header_value("a\nb"), std::nullopt);
  EXPECT_EQ(visible_header_value(std::nullopt), std::nullopt);

  // Zero also stands for an absent or malformed length. One past the 64-bit maximum gives 0 too,
  // not the maximum.
  const struct {
    std::optional<std::string_view> value;
    std::uint64_t length;
  } rows[] = {
      {"123", 123},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},
      {"", 0},
      {"+", 0},
      {"-1", 0},
      {"1.5", 0},
      {" 12", 0},
      {"12\x80", 0},
      {std::nullopt, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(content_length_value(row.value), row.length) << row.value.value_or("<none>");
  }
}

TEST(HttpStatus, RangeHeader) {
  // The end passed in is exclusive while the header's is inclusive, so 0 to 1 asks for one byte.
  EXPECT_EQ(range_header(0, 1), "bytes=0-0");
  EXPECT_EQ(range_header(10, 4'194'314), "bytes=10-4194313");
}

}  // namespace
}  // namespace tamblorix::provider_api::http
