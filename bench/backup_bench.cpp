// Backup create (mode complete) and restore of drives of 4 MiB files, 256 MiB and 1 GiB, each
// next to the same job done on the same object store by the standard tools, in the same run:
//   create   vs  tar -c <objects> | gzip -1 > file
//   restore  vs  gzip -dc file | tar -x      (the restore also forces every object to disk)
// The archive key is derived at the floor cost; the application's default derivation is timed
// apart (kdf_default_s). peak_*_MiB is the peak resident memory of each step; at 1 GiB,
// peak_vs_256 compares it with the 256 MiB run, which should stay close to 1.
// Runs under the system's temporary folder, on whatever disk that is.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamblorix/backup/create.hpp"
#include "tamblorix/backup/restore.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using tamblorix::bench::check;
using tamblorix::bench::peak_memory_mib;
using tamblorix::bench::reset_peak_memory;

constexpr std::size_t kFile = 4ULL << 20;
constexpr std::string_view kPassphrase = "benchmark backup passphrase";

template <class F>
double seconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

base::SecretBytes secret() { return base::SecretBytes::copy_of(base::as_bytes(kPassphrase)); }

// Peaks of the 256 MiB run, for the 1 GiB run to compare with.
std::map<std::string, double>& small_peaks() {
  static std::map<std::string, double> peaks;
  return peaks;
}

void BM_BackupCreateRestore(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  core::testing::UnlockedDrive drive;
  const auto dir = drive.dir();
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_directories(dir / "tar-out");
  std::vector<char> bytes(kFile);
  for (std::size_t i = 0; i < (mib << 20) / kFile; ++i) {
    randombytes_buf(bytes.data(), bytes.size());
    const auto source = dir / "source";
    std::ofstream(source, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    check(core::import::import_file(drive.db(), drive.session(), drive.store(), drive.root(),
                                    source, "f" + std::to_string(i)));
  }
  std::filesystem::remove(dir / "source");
  const auto objects = drive.store().root().string();
  const auto archive = dir / "out" / "drive.txbak";
  const auto tarball = dir / "objects.tar.gz";

  for (auto _ : state) {
    std::filesystem::remove(archive);
    std::filesystem::remove_all(dir / "out" / "drive-restored");
    reset_peak_memory();
    const double create = seconds([&] {
      check(backup::create::create_backup(drive.session(), drive.db(), drive.store(),
                                          {archive, secret(), core::testing::kQuickKdf,
                                           std::nullopt, backup::create::BackupMode::kComplete}));
    });
    const double create_peak = peak_memory_mib();
    const double tar = seconds(
        [&] { shell("tar -c -C '" + objects + "' . | gzip -1 > '" + tarball.string() + "'"); });
    reset_peak_memory();
    const double restore =
        seconds([&] { check(backup::restore::restore_to_new_folder(archive, secret())); });
    const double restore_peak = peak_memory_mib();
    const double untar = seconds([&] {
      shell("gzip -dc '" + tarball.string() + "' | tar -x -C '" + (dir / "tar-out").string() + "'");
    });
    const double kdf = seconds([&] {
      check(crypto::kdf::derive_key(kPassphrase, std::vector<std::uint8_t>(32, 7),
                                    crypto::kdf::kDefaultParams));
    });
    state.counters["create_s"] = create;
    state.counters["tar_gzip_s"] = tar;
    state.counters["create_ratio"] = create / tar;
    state.counters["restore_s"] = restore;
    state.counters["gunzip_tar_s"] = untar;
    state.counters["restore_ratio"] = restore / untar;
    state.counters["kdf_default_s"] = kdf;
    state.counters["peak_create_MiB"] = create_peak;
    state.counters["peak_restore_MiB"] = restore_peak;
    if (mib == 256) {
      small_peaks()["create"] = create_peak;
      small_peaks()["restore"] = restore_peak;
    } else if (!small_peaks().empty()) {
      state.counters["peak_vs_256"] =
          std::max(create_peak / small_peaks()["create"], restore_peak / small_peaks()["restore"]);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (mib << 20)));
}
BENCHMARK(BM_BackupCreateRestore)
    ->ArgName("MiB")
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
