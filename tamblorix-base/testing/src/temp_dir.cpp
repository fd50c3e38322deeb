/*
 * Makes and removes scratch folders, and writes, reads, lists and dates files in them. A TempDir
 * owns the folder named by path_, and an empty path_ means that it owns none; moving and removing
 * both rest on this. The helpers that set something up abort on failure, while those that look
 * give an empty result.
 */
#include "tamblorix/base/testing/temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace tamblorix::base::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen letters over the X's in place, so `pattern` is the folder's path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  path_ = std::move(pattern);
}

// The source is emptied explicitly, since a moved-from path has no specified value and two owners
// would remove the same folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  // Tests take rights away from folders to provoke failures; give the owner's back on the way
  // down (each folder before it is entered) so that everything can be removed.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  std::error_code walk;
  // The iterator enters a folder only when it is incremented, after the body has restored the
  // rights on it. It does not follow links to folders.
  for (auto it = fs::recursive_directory_iterator(path_, walk);
       !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
    // is_directory() follows links and so does permissions(), so without the second test a link
    // would change the rights of a folder outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // Links are removed themselves, not what they point to.
  fs::remove_all(path_, ignored);
  path_.clear();
}

void write_file(const fs::path& path, std::string_view contents) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing flushes the last bytes, so a full disk may show only now; the stream is tested after
  // it.
  out.close();
  if (ec || !out) {
    std::fprintf(stderr, "fatal: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // On an error the iterator equals the end, so the loop does not run.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename());
  }
  return names;
}

void backdate(const fs::path& path, std::chrono::seconds ago) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec then{.tv_sec = now.tv_sec - static_cast<time_t>(ago.count()), .tv_nsec = 0};
  const timespec times[2] = {then, then};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    std::perror(("utimensat " + path.string()).c_str());
    std::abort();
  }
}

}  // namespace tamblorix::base::testing
