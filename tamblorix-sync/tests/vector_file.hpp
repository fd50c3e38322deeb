#pragma once

// Golden vector files: header lines "comment: ..." (any number) and "encoding: hex" or
// "encoding: text" (exactly one), a blank line, then the value. A hex value may be spread over
// lines; a text value is the rest of the file less its final line break. Any other header key
// fails the read, so a typo cannot silently drop a line.

#include <cctype>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"
#include "tamblorix/base/bytes.hpp"

namespace tamblorix::sync::testing {

enum class Encoding { kHex, kText };

struct Vector {
  std::string name;  // the file name
  std::vector<std::string> comments;
  Encoding encoding = Encoding::kHex;
  base::Bytes value;
};

inline std::expected<base::Bytes, std::string> read_vector(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  const std::string contents((std::istreambuf_iterator<char>(in)), {});
  const auto blank = contents.find("\n\n");
  if (blank == std::string::npos) return std::unexpected("no blank line after the header");
  std::istringstream header(contents.substr(0, blank));
  std::string line;
  std::optional<Encoding> encoding;
  while (std::getline(header, line)) {
    if (line.starts_with("comment:")) continue;
    if (line == "encoding: hex" && !encoding) {
      encoding = Encoding::kHex;
    } else if (line == "encoding: text" && !encoding) {
      encoding = Encoding::kText;
    } else {
      return std::unexpected("unknown header line: " + line);
    }
  }
  if (!encoding) return std::unexpected("no encoding line");
  std::string body = contents.substr(blank + 2);
  if (*encoding == Encoding::kText) {
    if (body.ends_with('\n')) body.pop_back();
    return base::Bytes(body.begin(), body.end());
  }
  std::string digits;
  for (char c : body) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::unexpected(std::string("not a hex digit: ") + c);
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::unexpected("odd number of hex digits");
  return crypto::testing::from_hex(digits);
}

inline void write_vector(const std::filesystem::path& folder, const Vector& vector) {
  std::ofstream out(folder / vector.name, std::ios::binary | std::ios::trunc);
  for (const auto& comment : vector.comments) out << "comment: " << comment << '\n';
  out << (vector.encoding == Encoding::kHex ? "encoding: hex\n\n" : "encoding: text\n\n");
  if (vector.encoding == Encoding::kText) {
    out.write(reinterpret_cast<const char*>(vector.value.data()),
              static_cast<std::streamsize>(vector.value.size()));
    out << '\n';
    return;
  }
  const std::string hex = crypto::testing::to_hex(vector.value);
  for (std::size_t at = 0; at < hex.size(); at += 64) out << hex.substr(at, 64) << '\n';
}

}  // namespace tamblorix::sync::testing
