#pragma once

// Temporary folders for tests and benchmarks, and plain-file helpers that look at them without
// going through the code under test.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tamblorix::base::testing {

// A fresh folder "<system temporary folder>/<prefix>-XXXXXX" (mode 0700), removed with
// everything in it when the object goes, folders that a test made unreadable or unwritable
// included. A test without its folder cannot run: the constructor aborts when mkdtemp fails.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tamblorix");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // Empty once moved from.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& rest) const {
    return path_ / rest;
  }

 private:
  void remove();

  std::filesystem::path path_;
};

// Writes `contents` as the whole file, creating missing parent folders. Aborts with a message
// when it cannot, so that a test does not go on against a file that is not there.
void write_file(const std::filesystem::path& path, std::string_view contents);

// The whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// The names of the entries of `folder`; links are listed, not followed. Empty when the folder
// cannot be read.
[[nodiscard]] std::set<std::string> names_in(const std::filesystem::path& folder);

// Sets the access and modification times of the entry itself (a link is not followed) to `ago`
// before now: a file left by an earlier run, as a process started since sees it. Aborts with a
// message when it cannot.
void backdate(const std::filesystem::path& path, std::chrono::seconds ago = std::chrono::hours(1));

}  // namespace tamblorix::base::testing
