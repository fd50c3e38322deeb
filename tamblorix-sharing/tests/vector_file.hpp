#pragma once

// Reads the golden vector files of tests/data (written by generate.py there): "key: value"
// header lines, a blank line, then an optional payload. A key outside the caller's list fails
// the test, so a vector cannot silently carry a field that nothing checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamblorix/contracts/try.hpp"

namespace tamblorix::sharing::testing {

struct VectorFile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // in file order
  std::string payload;

  // The value of `key`; a missing key fails the test and gives "".
  [[nodiscard]] std::string at(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return v;
    }
    ADD_FAILURE() << name << ": no " << key;
    return {};
  }
};

// An id written in a vector or a test.
template <class IdType>
IdType fixed_id(std::string_view text) {
  return must(IdType::parse(text), "parsing a fixed id");
}

inline std::filesystem::path data_dir() { return TAMBLORIX_TEST_DATA_DIR; }

inline VectorFile read_vector(const std::filesystem::path& path,
                              std::initializer_list<std::string_view> keys) {
  VectorFile out{.name = path.filename().string(), .fields = {}, .payload = {}};
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  for (std::string line; std::getline(in, line) && !line.empty();) {
    const auto colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << out.name << ": " << line;
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    EXPECT_TRUE(key == "comment" || std::ranges::find(keys, key) != keys.end())
        << out.name << ": unknown key " << key;
    out.fields.emplace_back(std::move(key), line.substr(colon + 2));
  }
  out.payload.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

// Every vector file of one folder of tests/data, by name.
inline std::vector<VectorFile> read_vectors(std::string_view folder,
                                            std::initializer_list<std::string_view> keys) {
  std::vector<VectorFile> out;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / folder)) {
    out.push_back(read_vector(entry.path(), keys));
  }
  std::ranges::sort(out, {}, &VectorFile::name);
  return out;
}

}  // namespace tamblorix::sharing::testing
