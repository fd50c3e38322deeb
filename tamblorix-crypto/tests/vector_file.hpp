#pragma once

// Test vectors kept as data files, tests/data/<area>/<name>: header lines "<key>: <value>", a
// blank line, then the payload, which runs to the end of the file (one final line break is not
// part of it). Every file has "expect:", its outcome from a closed set that each harness checks
// (or, for plain digests, the expected value itself), and may say what it is in "comment:". A key
// the harness does not list, a key given twice or a missing "expect" fails the test, so a typing
// error cannot quietly drop a check. Files named "generate.*" or ending in ".py" are the generators
// and their helpers, not vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"

namespace tamblorix::crypto::testing {

struct VectorFile {
  std::string name;
  std::map<std::string, std::string, std::less<>> fields;
  std::string payload;

  [[nodiscard]] bool has(std::string_view key) const { return fields.contains(key); }

  // The value of a header key; a missing one fails the test and reads as "".
  [[nodiscard]] const std::string& field(std::string_view key) const {
    static const std::string kNone;
    const auto it = fields.find(key);
    if (it != fields.end()) return it->second;
    ADD_FAILURE() << name << ": no \"" << key << "\" header";
    return kNone;
  }

  // Hex digits in either case, blanks and line breaks ignored; anything else fails the test.
  [[nodiscard]] std::vector<std::uint8_t> hex(std::string_view text) const {
    std::string digits;
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        ADD_FAILURE() << name << ": not a hex digit: '" << c << "'";
        return {};
      }
      digits += c;
    }
    if (digits.size() % 2 != 0) ADD_FAILURE() << name << ": odd number of hex digits";
    return from_hex(digits);
  }

  [[nodiscard]] std::vector<std::uint8_t> hex_field(std::string_view key) const {
    return hex(field(key));
  }
  [[nodiscard]] std::vector<std::uint8_t> hex_payload() const { return hex(payload); }
};

// Reads one vector file whose header keys must be among `keys` ("comment" and "expect" are
// always allowed).
inline VectorFile read_vector_file(const std::filesystem::path& path,
                                   std::initializer_list<std::string_view> keys) {
  VectorFile v;
  v.name = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << path << ": cannot be read";
    return v;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << v.name << ": no blank line after the headers";
      return v;
    }
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) break;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      ADD_FAILURE() << v.name << ": not a header line: " << line;
      continue;
    }
    const std::string_view key = line.substr(0, colon);
    const bool known = key == "comment" || key == "expect" ||
                       std::find(keys.begin(), keys.end(), key) != keys.end();
    EXPECT_TRUE(known) << v.name << ": unknown key " << key;
    const bool fresh = v.fields.emplace(key, line.substr(colon + 2)).second;
    EXPECT_TRUE(fresh) << v.name << ": key given twice: " << key;
  }
  v.payload = text.substr(at);
  if (v.payload.ends_with('\n')) v.payload.pop_back();
  EXPECT_TRUE(v.has("expect")) << v.name << ": no \"expect\" header";
  return v;
}

// Every vector file of a folder, in name order.
inline std::vector<VectorFile> read_vector_dir(const std::filesystem::path& dir,
                                               std::initializer_list<std::string_view> keys) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("generate.") || entry.path().extension() == ".py") continue;
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<VectorFile> out;
  for (const auto& path : paths) out.push_back(read_vector_file(path, keys));
  return out;
}

}  // namespace tamblorix::crypto::testing
