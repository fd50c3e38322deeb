/*
 * Moves bytes between files, vectors and strings without changing them, so that test comparisons
 * see exactly what was stored.
 */
#pragma once

// Small helpers of the backup tests: whole files as bytes, hex, and the shared temporary folder.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::backup::testing {

using base::testing::TempDir;

// A file that cannot be opened yields no bytes, the same result as an empty one.
inline base::Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, base::ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string to_hex(base::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    // The high four bits go first and both digits are written, so 0x0f becomes "0f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::string text_of(base::ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace tamblorix::backup::testing
