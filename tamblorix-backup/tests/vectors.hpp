#pragma once

// The vector files of tests/data: "key: value" header lines (a key may repeat), a blank line,
// then an optional payload. Every key must be one the harness knows; the "expect" key is
// required.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tamblorix::backup::testing {

struct Vector {
  std::string name;
  std::multimap<std::string, std::string> fields;

  [[nodiscard]] std::string get(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
  [[nodiscard]] std::vector<std::string> all(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [it, end] = fields.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
  }
};

// Every vector file in `folder`, generator scripts and sources left out, sorted by name.
inline std::vector<Vector> load_vectors(const std::filesystem::path& folder,
                                        const std::set<std::string>& known_keys) {
  std::vector<Vector> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto extension = entry.path().extension();
    // Generators, and the archives and texts that vectors name, are not vectors themselves.
    if (!entry.is_regular_file() || extension == ".sh" || extension == ".cpp" ||
        extension == ".txbak" || extension == ".json") {
      continue;
    }
    Vector v;
    v.name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line) && !line.empty();) {
      const auto colon = line.find(": ");
      EXPECT_NE(colon, std::string::npos) << v.name << ": " << line;
      if (colon == std::string::npos) continue;
      const auto key = line.substr(0, colon);
      EXPECT_TRUE(known_keys.contains(key)) << v.name << ": unknown key " << key;
      v.fields.emplace(key, line.substr(colon + 2));
    }
    EXPECT_TRUE(v.fields.contains("expect")) << v.name;
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(),
            [](const Vector& a, const Vector& b) { return a.name < b.name; });
  return out;
}

}  // namespace tamblorix::backup::testing
