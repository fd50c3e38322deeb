#pragma once

// What the benchmarks timed against other tools share: forcing what a side wrote to disk (as
// the project forces what it writes), running a tool, and giving up on any failure, since a
// benchmark has no test framework to report to.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tamblorix::bench {

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

// Runs `work(i)` for i in [0, count) on `threads` threads taking the next index in turn.
template <class Work>
void on_threads(std::size_t threads, std::size_t count, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    });
  }
}

// An fsync of one file, or of a folder with O_DIRECTORY in `flags`.
inline void fsync_path(const std::filesystem::path& path, int flags = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  must(fd >= 0 && ::fsync(fd) == 0, "fsync");
  ::close(fd);
}

// An fsync of every file and folder below `root` (and of `root`), on `threads` threads.
inline void fsync_tree(const std::filesystem::path& root, std::size_t threads) {
  std::vector<std::filesystem::path> files, folders{root};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    (entry.is_directory() ? folders : files).push_back(entry.path());
  }
  on_threads(threads, files.size(), [&](std::size_t i) { fsync_path(files[i]); });
  on_threads(threads, folders.size(), [&](std::size_t i) { fsync_path(folders[i], O_DIRECTORY); });
}

inline bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline void run(const std::string& command) {
  must(std::system(command.c_str()) == 0, command.c_str());
}

}  // namespace tamblorix::bench
