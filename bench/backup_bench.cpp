// Backup create (mode complete) and restore of drives of 4 MiB files, 256 MiB and 1 GiB, with
// the application's default key derivation, each next to the same job done on the same object
// store by other tools, in the same run, interleaved round by round (bench/rounds.hpp):
//   create   vs  tar -c <objects> | zstd -1 | openssl enc -chacha20 -pbkdf2 > file, then an
//                fsync of the file and its folder (the archive as ours is made: packed,
//                compressed, encrypted under a key derived from a passphrase, forced to disk)
//            vs  restic's backup of the objects folder into a fresh repository (made outside
//                the timing); restic's key derivation is counted, as ours is (goal: <= 1.0)
//   restore  vs  openssl enc -d | zstd -d | tar -x, then an fsync of every file and folder
//                written (our restore forces every object to disk)
//            vs  restic's restore of that backup, then the same fsync (goal: <= 1.0)
// Also printed: the peak resident memory of each of our steps; at 1 GiB, compared with the
// 256 MiB run, which should stay close to 1. The restic lines are left out where it is missing
// (./scripts/setup installs it). Runs under the system's temporary folder, on whatever disk
// that is. Figures only: nothing here fails on speed.
// Run alone: build/release/bench/backup_bench [256|1024]...
#include <fcntl.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "disk.hpp"
#include "rounds.hpp"
#include "tamblorix/backup/create.hpp"
#include "tamblorix/backup/restore.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace {

using namespace tamblorix;
using tamblorix::bench::check;
using tamblorix::bench::run;
using tamblorix::bench::Side;
namespace fs = std::filesystem;

constexpr std::size_t kFile = 4ULL << 20;
constexpr std::string_view kPassphrase = "benchmark backup passphrase";

base::SecretBytes secret() { return base::SecretBytes::copy_of(base::as_bytes(kPassphrase)); }

std::size_t sync_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct Peaks {
  double create = 0;
  double restore = 0;
};

Peaks measure(std::size_t mib, bool restic, const Peaks& smaller) {
  core::testing::UnlockedDrive drive;
  const fs::path dir = drive.dir();
  fs::create_directories(dir / "out");
  std::vector<char> bytes(kFile);
  for (std::size_t i = 0; i < (mib << 20) / kFile; ++i) {
    randombytes_buf(bytes.data(), bytes.size());
    const auto source = dir / "source";
    std::ofstream(source, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    check(core::import::import_file(drive.db(), drive.session(), drive.store(), drive.root(),
                                    source, "f" + std::to_string(i)));
  }
  fs::remove(dir / "source");
  const fs::path objects = drive.store().root();
  const fs::path archive = dir / "out" / "drive.txbak";
  const fs::path packed = dir / "out" / "objects.tar.zst.enc";
  const fs::path repository = dir / "restic";
  const fs::path unpacked = dir / "unpacked";
  ::setenv("RESTIC_PASSWORD", std::string(kPassphrase).c_str(), 1);
  ::setenv("TAMBLORIX_BENCH_PASSPHRASE", std::string(kPassphrase).c_str(), 1);
  const std::string restic_repo = "restic -q --no-cache --repo " + quoted(repository);

  Peaks peaks;
  std::vector<Side> create{
      {"ours",
       [&] {
         fs::remove(archive);
         bench::reset_peak_memory();
         const double seconds = bench::seconds_of([&] {
           check(backup::create::create_backup(
               drive.session(), drive.db(), drive.store(),
               {archive, secret(), crypto::kdf::kDefaultParams, std::nullopt,
                backup::create::BackupMode::kComplete}));
         });
         peaks.create = std::max(peaks.create, bench::peak_memory_mib());
         return seconds;
       }},
      {"tar|zstd|openssl", [&] {
         return bench::seconds_of([&] {
           run("tar -c -C " + quoted(objects) + " . | zstd -1 -q | openssl enc -chacha20 -pbkdf2 "
               "-pass env:TAMBLORIX_BENCH_PASSPHRASE -out " + quoted(packed));
           bench::fsync_path(packed);
           bench::fsync_path(packed.parent_path(), O_DIRECTORY);
         });
       }}};
  if (restic) {
    create.push_back({"restic backup", [&] {
                        fs::remove_all(repository);
                        run(restic_repo + " init >/dev/null");
                        return bench::seconds_of(
                            [&] { run(restic_repo + " backup " + quoted(objects)); });
                      }});
  }
  const auto create_times = bench::interleave(create);

  std::vector<Side> restore{
      {"ours",
       [&] {
         bench::reset_peak_memory();
         fs::path restored;
         const double seconds = bench::seconds_of([&] {
           restored = check(backup::restore::restore_to_new_folder(archive, secret())).folder;
         });
         peaks.restore = std::max(peaks.restore, bench::peak_memory_mib());
         fs::remove_all(restored);
         return seconds;
       }},
      {"openssl|zstd|tar", [&] {
         fs::create_directories(unpacked);
         const double seconds = bench::seconds_of([&] {
           run("openssl enc -d -chacha20 -pbkdf2 -pass env:TAMBLORIX_BENCH_PASSPHRASE -in " +
               quoted(packed) + " | zstd -d -q | tar -x -C " + quoted(unpacked));
           bench::fsync_tree(unpacked, sync_threads());
         });
         fs::remove_all(unpacked);
         return seconds;
       }}};
  if (restic) {
    restore.push_back({"restic restore", [&] {
                         fs::create_directories(unpacked);
                         const double seconds = bench::seconds_of([&] {
                           run(restic_repo + " restore latest --target " + quoted(unpacked));
                           bench::fsync_tree(unpacked, sync_threads());
                         });
                         fs::remove_all(unpacked);
                         return seconds;
                       }});
  }
  const auto restore_times = bench::interleave(restore);

  std::printf("drive of %zu MiB: peak %.1f MiB creating, %.1f MiB restoring", mib, peaks.create,
              peaks.restore);
  if (smaller.create > 0) {
    std::printf("; peak vs 256 MiB %.2f",
                std::max(peaks.create / smaller.create, peaks.restore / smaller.restore));
  }
  std::printf("\n");
  const std::string size = std::to_string(mib) + " MiB";
  for (std::size_t i = 1; i < create.size(); ++i) {
    bench::print_ratio("backup create, " + size, create_times[0], create[i].label,
                       create_times[i], bench::Better::kLowerTime,
                       create[i].label == "restic backup" ? "<= 1.0" : "");
  }
  for (std::size_t i = 1; i < restore.size(); ++i) {
    bench::print_ratio("backup restore, " + size, restore_times[0], restore[i].label + " +fsync",
                       restore_times[i], bench::Better::kLowerTime,
                       restore[i].label == "restic restore" ? "<= 1.0" : "");
  }
  fs::remove_all(repository);
  return peaks;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const bool restic = bench::have("restic");
  if (!restic) std::printf("(restic missing: its references are left out)\n");
  const std::set<std::string> asked(argv + 1, argv + argc);
  Peaks smaller;
  for (const std::size_t mib : {std::size_t{256}, std::size_t{1024}}) {
    if (!asked.empty() && !asked.contains(std::to_string(mib))) continue;
    const Peaks peaks = measure(mib, restic, smaller);
    if (mib == 256) smaller = peaks;
  }
  return 0;
}
