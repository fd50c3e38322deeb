// Writing one object whole (temporary file, fsync, rename, fsync of the folder) next to its
// baseline, a plain write and fsync of the same bytes, so the price of the crash-safe form
// shows. Runs in a folder under the system's temporary folder, on whatever disk that is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/store.hpp"

namespace {

using tamblorix::base::testing::TempDir;
using tamblorix::contracts::ids::ObjectId;
using tamblorix::core::store::ObjectStore;

void BM_PutObject(benchmark::State& state) {
  const TempDir dir("tamblorix-bench");
  auto store = ObjectStore::open(dir / "objects");
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
  const ObjectId id = ObjectId::generate();
  for (auto _ : state) {
    if (!store->put_object(id, bytes)) state.SkipWithError("put_object failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PutObject)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

void BM_BaselineWriteFsync(benchmark::State& state) {
  const TempDir dir("tamblorix-bench");
  const auto path = dir / "file";
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("write or fsync failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineWriteFsync)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

}  // namespace
