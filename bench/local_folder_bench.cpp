// The local-folder provider: a put of one object (temporary file, fsync, rename, fsync of the
// folder, driven through the runtime's blocking pool) next to the plain write+fsync+rename of
// the same bytes; and listing a folder of 100,000 objects page by page, next to one page.
// Runs in a folder under the system's temporary folder, on whatever disk that is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/provider_api/local_folder.hpp"

namespace {

namespace pa = tamblorix::provider_api;
using tamblorix::base::testing::TempDir;

void BM_LocalPutObject(benchmark::State& state) {
  const TempDir dir("tamblorix-bench");
  const auto provider = pa::local_folder::make_provider({.root = dir.path(), .read_only = false});
  tamblorix::base::runtime::Runtime runtime(2, 2);
  const auto bytes = std::make_shared<const pa::Bytes>(static_cast<std::size_t>(state.range(0)),
                                                       std::uint8_t{0x5a});
  for (auto _ : state) {
    auto put = runtime
                   .spawn(provider->put_object("objects/ab/abcdef", pa::stream_from_shared(bytes),
                                               bytes->size(), {}))
                   .get();
    if (!put) state.SkipWithError("put_object failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LocalPutObject)->Arg(4 << 20)->UseRealTime();

// The plain pattern, and the same with the fsync of the folder after the rename that the provider
// adds so that an acknowledged write survives a power loss.
void BM_BaselineWriteFsyncRename(benchmark::State& state) {
  const bool sync_folder = state.range(1) != 0;
  const TempDir dir("tamblorix-bench");
  const auto temp = dir / "temp";
  const auto path = dir / "file";
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0 ||
        (sync_folder && ::fsync(folder) != 0)) {
      state.SkipWithError("write, fsync or rename failed");
    }
    ::close(fd);
  }
  ::close(folder);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineWriteFsyncRename)
    ->ArgNames({"bytes", "sync_folder"})
    ->Args({4 << 20, 0})
    ->Args({4 << 20, 1})
    ->UseRealTime();

// 100,000 small objects under "objects/<two hex digits>/<32 hex digits>", made once.
const std::filesystem::path& listing_root() {
  static const TempDir root = [] {
    TempDir dir("tamblorix-bench");
    char name[40];
    for (unsigned i = 0; i < 100'000; ++i) {
      std::snprintf(name, sizeof name, "%08x%024x", i * 2654435761u, i);
      const auto folder = dir / "objects" / std::string(name, 2);
      std::filesystem::create_directories(folder);
      std::ofstream(folder / name) << "x";
    }
    return dir;
  }();
  return root.path();
}

void BM_LocalListAllPages(benchmark::State& state) {
  const auto provider =
      pa::local_folder::make_provider({.root = listing_root(), .read_only = false});
  tamblorix::base::runtime::Runtime runtime(2, 2);
  for (auto _ : state) {
    std::size_t objects = 0;
    std::optional<std::string> token;
    do {
      auto page = runtime.spawn(provider->list_objects("objects/", token)).get();
      if (!page) {
        state.SkipWithError("list_objects failed");
        break;
      }
      objects += page->objects.size();
      token = page->continuation_token;
    } while (token);
    if (objects != 100'000) state.SkipWithError("listing missed objects");
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_LocalListAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalListOnePage(benchmark::State& state) {
  const auto provider =
      pa::local_folder::make_provider({.root = listing_root(), .read_only = false});
  tamblorix::base::runtime::Runtime runtime(2, 2);
  for (auto _ : state) {
    auto page = runtime.spawn(provider->list_objects("objects/", "objects/80")).get();
    if (!page || page->objects.size() != 1000) state.SkipWithError("list_objects failed");
  }
}
BENCHMARK(BM_LocalListOnePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
